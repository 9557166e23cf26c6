// A driver's properties as one table for each object. The rules that all rows share (null pointers, the caller's
// room, who owns a value) are here, so that a row says only what is its own.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio_plugin.h"

namespace wendrel::drivers {

namespace plugin = platform::plugin;
using plugin::Address;
using plugin::ObjectID;
using plugin::Selector;
using plugin::Status;
using plugin::Value;

inline constexpr std::uint32_t referenceSize = sizeof(Value*);

// A qualifier or new data, as the caller handed it in.
struct Argument {
    std::uint32_t size = 0;
    const void* data = nullptr;

    // Whether this holds exactly one T.
    template <class T>
    Status check(Status wrongSize = Status::badPropertySize) const {
        if (size != sizeof(T)) return wrongSize;
        return data != nullptr ? Status::ok : Status::illegalOperation;
    }

    template <class T>
    T as() const {
        T result;
        std::memcpy(&result, data, sizeof(T));
        return result;
    }
};

struct Query {
    Address address;
    Argument qualifier;
};

struct Answer {
    Status status = Status::ok;
    Bytes records;
    std::size_t cutInto = 0;  // When not 0, too little room gets as many entries of this size as fit.
    std::optional<Value> value;

    std::size_t size() const { return value ? referenceSize : records.size(); }

    template <class T>
    static Answer whole(const std::vector<T>& list) {
        return {.records =
                    toBytes(ByteView(reinterpret_cast<const std::uint8_t*>(list.data()), list.size() * sizeof(T)))};
    }
    template <class T>
    static Answer asManyAsFit(const std::vector<T>& list) {
        return {.records = whole(list).records, .cutInto = sizeof(T)};
    }
    template <class T>
    static Answer record(T record) {
        return whole(std::vector{record});
    }
    static Answer flag(bool isSet) { return record<std::uint32_t>(isSet); }
    static Answer reference(Value value) { return {.value = std::move(value)}; }
    static Answer text(std::string_view text) { return reference(std::string(text)); }
};

struct Outcome {
    Outcome(Status status) : status(status) {}
    Outcome(std::initializer_list<Selector> changed) : changed(changed) {}

    Status status = Status::ok;
    std::vector<Selector> changed;
};

struct Property {
    Selector selector;
    std::function<Answer(const Query&)> get;
    std::function<Outcome(const Query&, Argument)> set;  // absent: read-only
    bool (*has)(const Address&) = nullptr;               // absent: at every address
    std::optional<std::uint32_t> size;                   // absent: that of the answer
};

using PropertyTable = std::vector<Property>;

inline Property fixed(Selector selector, Answer answer, bool (*has)(const Address&) = nullptr) {
    return {.selector = selector, .get = [answer](const Query&) { return answer; }, .has = has};
}

// Filled while the driver is built and constant from then on.
class PropertyModel {
public:
    void add(ObjectID object, const PropertyTable& rows);

    bool has(ObjectID object, const Address* address) const;
    Status isSettable(ObjectID object, const Address* address, bool* settable) const;
    Status size(ObjectID object, const Address* address, std::uint32_t* size) const;
    Status get(ObjectID object, const Address* address, Argument qualifier, std::uint32_t room, std::uint32_t* size,
               void* data) const;
    Outcome set(ObjectID object, const Address* address, Argument qualifier, Argument data) const;

private:
    struct Found {
        const Property* row;
        Status status;
    };
    Found find(ObjectID object, const Address* address) const;

    std::map<ObjectID, PropertyTable> tables_;
};

}  // namespace wendrel::drivers
