#include "skeleton/property_model.h"

#include <algorithm>

namespace wendrel::drivers {

void PropertyModel::add(ObjectID object, const PropertyTable& rows) {
    PropertyTable& table = tables_[object];
    table.insert(table.end(), rows.begin(), rows.end());
}

PropertyModel::Found PropertyModel::find(ObjectID object, const Address* address) const {
    if (address == nullptr) return {nullptr, Status::illegalOperation};
    const auto table = tables_.find(object);
    if (table == tables_.end()) return {nullptr, Status::badObject};
    const auto row = std::ranges::find(table->second, address->selector, &Property::selector);
    if (row == table->second.end()) return {nullptr, Status::unknownProperty};
    return {&*row, Status::ok};
}

bool PropertyModel::has(ObjectID object, const Address* address) const {
    const Property* row = find(object, address).row;
    return row != nullptr && (row->has == nullptr || row->has(*address));
}

Status PropertyModel::isSettable(ObjectID object, const Address* address, bool* settable) const {
    if (settable == nullptr) return Status::illegalOperation;
    const auto [row, status] = find(object, address);
    if (row != nullptr) *settable = row->set != nullptr;
    return status;
}

Status PropertyModel::size(ObjectID object, const Address* address, std::uint32_t* size) const {
    if (size == nullptr) return Status::illegalOperation;
    const auto [row, status] = find(object, address);
    if (row != nullptr) *size = row->size ? *row->size : row->get({*address}).size();
    return status;
}

Status PropertyModel::get(ObjectID object, const Address* address, Argument qualifier, std::uint32_t room,
                          std::uint32_t* size, void* data) const {
    if (size == nullptr || data == nullptr) return Status::illegalOperation;
    const auto [row, status] = find(object, address);
    if (row == nullptr) return status;

    Answer answer = row->get({*address, qualifier});
    if (answer.status != Status::ok) return answer.status;
    if (answer.size() > room) {
        if (answer.cutInto == 0) return Status::badPropertySize;
        answer.records.resize(room - room % answer.cutInto);
    }
    *size = answer.size();
    if (answer.value) {
        *static_cast<Value**>(data) = new Value(std::move(*answer.value));
    } else {
        std::ranges::copy(answer.records, static_cast<std::uint8_t*>(data));
    }
    return Status::ok;
}

Outcome PropertyModel::set(ObjectID object, const Address* address, Argument qualifier, Argument data) const {
    const auto [row, status] = find(object, address);
    if (row == nullptr) return status;
    if (!row->set) return Status::unknownProperty;
    return row->set({*address, qualifier}, data);
}

}  // namespace wendrel::drivers
