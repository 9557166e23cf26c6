/*
 * Builds the property tables of the four objects that the driver shows: plugin, box, device and
 * stream. objectTable() puts the common class and owner rows before each object's own. Rows made
 * with fixed() take their answer while the table is built, from the driver's identity and
 * constants; rows with a lambda ask the driver at each query, which changing state such as the
 * sample rate or acquisition needs. Writes go through setter() to the driver's handlers, so the
 * tables depend on the driver staying alive.
 */
#include <algorithm>
#include <cstdio>

#include <dlfcn.h>

#include "skeleton/driver.h"

namespace wendrel::drivers {
namespace {

using enum platform::AudioSelector;
using plugin::ObjectClass;
using plugin::Scope;
using Objects = std::vector<ObjectID>;

constexpr std::string_view maker = "Wendrel";
constexpr Selector probe = platform::customSelector("PCst");

const Answer nothing;

Answer number(std::uint32_t value) {
    return Answer::record(value);
}

bool scopedOnly(const Address& address) {
    return address.scope == Scope::input || address.scope == Scope::output;
}

PropertyTable objectTable(ObjectClass kind, ObjectID ownerObject, const PropertyTable& ownRows) {
    PropertyTable table = {
        fixed(baseClass, Answer::record(ObjectClass::object)),
        fixed(objectClass, Answer::record(kind)),
        fixed(owner, number(ownerObject)),
    };
    table.insert(table.end(), ownRows.begin(), ownRows.end());
    return table;
}

// The captured uid is a view, so its text must outlive the table. A null qualifier, one that holds
// no text and a UID that does not match all answer unknownObject; only a qualifier that fails the
// check gives badPropertySize.
Property translation(Selector selector, std::string_view uid, ObjectID object) {
    const auto translate = [=](const Query& query) -> Answer {
        if (query.qualifier.check<Value*>() != Status::ok) return {Status::badPropertySize};
        const auto* asked = std::get_if<std::string>(query.qualifier.as<const Value*>());
        return number(asked != nullptr && *asked == uid ? object : plugin::unknownObject);
    };
    return {.selector = selector, .get = translate, .size = sizeof(ObjectID)};
}

void show(Argument argument) {
    // get_if accepts a null pointer and returns null, so a null value, like one of a type not
    // tried here, keeps the text "(null)".
    const Value* value = argument.as<const Value*>();
    std::string shown = "(null)";
    if (const auto* flag = std::get_if<bool>(value)) shown = *flag ? "true" : "false";
    if (const auto* integer = std::get_if<std::int32_t>(value)) shown = std::to_string(*integer);
    if (const auto* text = std::get_if<std::string>(value)) shown = *text;
    if (const auto* bytes = std::get_if<Bytes>(value)) shown = hex(*bytes);
    if (const auto* path = std::get_if<std::filesystem::path>(value)) shown = *path;
    std::fprintf(stderr, "%s\n", shown.c_str());
}

// Lets a developer see that calls reach the driver: it logs what it is given and changes nothing.
Property probeProperty(std::string_view module) {
    const auto get = [module](const Query& query) -> Answer {
        if (query.qualifier.check<Value*>() != Status::ok) return {Status::badPropertySize};
        show(query.qualifier);
        return Answer::text(std::string(module) + " driver");
    };
    const auto set = [](const Query& query, Argument data) -> Outcome {
        // Both arguments are checked before either is printed, so a refused call leaves no output.
        if (query.qualifier.check<Value*>() != Status::ok) return Status::badPropertySize;
        if (const Status status = data.check<Value*>(); status != Status::ok) return status;
        show(query.qualifier);
        show(data);
        return Status::ok;
    };
    return {.selector = probe, .get = get, .set = set, .size = referenceSize};
}

Answer elementText(const Query& query) {
    constexpr std::string_view names[] = {"MasterElementName", "LeftElementName", "RightElementName", "unknown"};
    // Element 0 is the master, 1 is left and 2 is right. The clamp keeps the index inside the
    // array: with two channels, element 7 becomes min(7, 3) = 3, "unknown".
    return Answer::text(names[std::min(query.address.element, channelCount + 1)]);
}

Answer stereoLayout() {
    using Layout = plugin::StereoLayout;
    // The tag refers to the descriptions, so channelCount must match their number, and their order
    // gives the channels: left, then right.
    return Answer::record(Layout{.tag = Layout::useDescriptions,
                                 .count = channelCount,
                                 .descriptions = {{Layout::Label::left}, {Layout::Label::right}}});
}

// Rates are discrete, so a range starts and ends at the same value: 48000 gives {48000, 48000}.
plugin::RateRange rateRange(double rate) {
    return {rate, rate};
}

plugin::RangedFormat rangedFormat(double rate) {
    return {streamFormat(rate), rateRange(rate)};
}

}  // namespace

// Makes one entry per rate, in the order of identity_.rates, with a function that returns either a
// range or a ranged format: 44100 and 48000 give two entries. The tables wrap the result in
// fixed(), so the list is made when the table is built and not at each query.
template <class Entry>
Answer Driver::forEachRate(Entry (*entry)(double)) const {
    std::vector<Entry> entries;
    entries.reserve(identity_.rates.size());
    for (const double rate : identity_.rates) entries.push_back(entry(rate));
    return hasFixedRate() ? Answer::whole(entries) : Answer::asManyAsFit(entries);
}

ObjectID Driver::streamObject() const {
    return identity_.direction == plugin::Direction::input ? inputStreamObject : outputStreamObject;
}

// Modules lie in lib/wendrel, and their resources in share/wendrel.
Answer Driver::icon() const {
    Dl_info module;
    // dladdr finds the library that contains the given address, here that of a constant in this
    // code, wherever it was loaded from. For /usr/lib/wendrel/a.so the path below leads to
    // /usr/share/wendrel.
    if (dladdr(&nothing, &module) == 0) return {Status::unspecified};
    std::error_code missing;
    const auto resources = std::filesystem::path(module.dli_fname).parent_path() / "../../share/wendrel";
    // canonical resolves the ".." parts and needs the file to exist; with the error code argument,
    // a missing icon becomes a status instead of an exception.
    const auto file = std::filesystem::canonical(resources / identity_.bundleID / "DeviceIcon.svg", missing);
    return missing ? Answer{Status::unspecified} : Answer::reference(file);
}

PropertyTable Driver::pluginTable() {
    using Info = plugin::CustomPropertyInfo;
    // Ownership follows acquisition and is read at each query: the box is listed throughout, the
    // device only while the box is acquired.
    const auto owned = [this](auto&) {
        return Answer::asManyAsFit(boxAcquired() ? Objects{boxObject, deviceObject} : Objects{boxObject});
    };
    const auto devices = [this](auto&) {
        return Answer::asManyAsFit(boxAcquired() ? Objects{deviceObject} : Objects{});
    };

    const PropertyTable rows = {
        fixed(manufacturer, Answer::text(maker)),
        {ownedObjects, owned},
        fixed(boxList, Answer::asManyAsFit(Objects{boxObject})),
        translation(translateUIDToBox, identity_.boxUID, boxObject),
        {deviceList, devices},
        translation(translateUIDToDevice, identity_.deviceUID, deviceObject),
        fixed(resourceBundle, Answer::text("")),
        fixed(customPropertyInfoList, Answer::record(Info{probe, Info::Type::text, Info::Type::anyValue})),
        probeProperty(identity_.module),
    };
    return objectTable(ObjectClass::plugin, plugin::unknownObject, rows);
}

PropertyTable Driver::boxTable() {
    const auto currentName = [this](auto&) {
        // setBoxName() may replace the string from another call, so the lock is held until the
        // answer is made.
        const std::scoped_lock lock(stateLock_);
        return Answer::text(boxName_);
    };
    const auto isAcquired = [this](auto&) { return Answer::flag(boxAcquired()); };
    const auto devices = [this](auto&) { return boxAcquired() ? number(deviceObject) : nothing; };

    const PropertyTable rows = {
        {name, currentName, setter(&Driver::setBoxName)},
        fixed(modelName, Answer::text(identity_.name)),
        fixed(manufacturer, Answer::text(maker)),
        fixed(ownedObjects, nothing),
        {Selector::identify, [](auto&) { return number(0); }, setter(&Driver::identify)},
        fixed(serialNumber, Answer::text("00000001")),
        fixed(firmwareVersion, Answer::text("1.0")),
        fixed(boxUID, Answer::text(identity_.boxUID)),
        fixed(transportType, Answer::record(plugin::Transport::virtualDevice)),
        fixed(hasAudio, number(1)),
        fixed(hasVideo, number(0)),
        fixed(hasMIDI, number(0)),
        fixed(isProtected, number(0)),
        fixed(acquisitionFailed, number(0)),
        {acquired, isAcquired, setter(&Driver::setBoxAcquired)},
        {.selector = deviceList, .get = devices, .size = sizeof(ObjectID)},
    };
    return objectTable(ObjectClass::box, plugin::pluginObject, rows);
}

PropertyTable Driver::deviceTable() {
    const Scope ownScope = identity_.direction == plugin::Direction::input ? Scope::input : Scope::output;
    // The global scope and the device's own direction both show the stream. An input device that
    // is asked about its output scope answers with nothing.
    const auto ownStream = [this, ownScope](const Query& query) {
        return query.address.scope == Scope::global || query.address.scope == ownScope ? number(streamObject())
                                                                                       : nothing;
    };
    // Serves rows that exist for the input and output scopes alone: true in the device's own
    // direction, false in the other.
    const auto inOwnScope = [ownScope](const Query& query) { return Answer::flag(query.address.scope == ownScope); };
    const auto running = [this](auto&) {
        const std::scoped_lock lock(stateLock_);
        return Answer::flag(ioStarts_ > 0);
    };
    const auto rate = [this](auto&) { return Answer::record(sampleRate()); };

    // elementName exists for elements 0 to channelCount, the same ones that have a real name in
    // elementText().
    const PropertyTable rows = {
        fixed(name, Answer::text(identity_.name)),
        fixed(manufacturer, Answer::text(maker)),
        {.selector = elementName,
         .get = elementText,
         .has = [](const Address& at) { return at.element <= channelCount; }},
        {ownedObjects, ownStream},
        {streams, ownStream},
        fixed(controlList, nothing),
        fixed(deviceUID, Answer::text(identity_.deviceUID)),
        fixed(modelUID, Answer::text(identity_.modelUID)),
        fixed(transportType, Answer::record(plugin::Transport::virtualDevice)),
        fixed(relatedDevices, Answer::asManyAsFit(Objects{deviceObject})),
        fixed(clockDomain, number(0)),
        {Selector::isAlive, [this](auto&) { return Answer::flag(isAlive()); }},
        {isRunning, running},
        {.selector = canBeDefaultDevice, .get = inOwnScope, .has = scopedOnly},
        {.selector = canBeDefaultSystemDevice, .get = inOwnScope, .has = scopedOnly},
        fixed(latency, number(0), scopedOnly),
        fixed(safetyOffset, number(0), scopedOnly),
        {nominalSampleRate, rate, setter(&Driver::setNominalRate)},
        fixed(availableNominalSampleRates, forEachRate(rateRange)),
        {.selector = Selector::icon,
         .get = [this](auto&) { return icon(); },
         .has = [](const Address&) { return false; },
         .size = referenceSize},
        fixed(isHidden, number(0)),
        fixed(preferredChannelsForStereo, Answer::whole<std::uint32_t>({1, 2}), scopedOnly),
        fixed(preferredChannelLayout, stereoLayout(), scopedOnly),
        fixed(zeroTimeStampPeriod, number(periodFrames)),
    };
    return objectTable(ObjectClass::device, plugin::pluginObject, rows);
}

PropertyTable Driver::streamTable() {
    const bool isInput = identity_.direction == plugin::Direction::input;
    const auto active = [this](auto&) {
        const std::scoped_lock lock(stateLock_);
        return Answer::flag(streamActive_);
    };
    // The format is not stored but derived from the current rate, so it follows a change made
    // through either the device's rate or the stream's format.
    const auto format = [this](auto&) { return Answer::record(streamFormat(sampleRate())); };

    // Virtual and physical format share their getter and setter, so setting one changes both.
    const PropertyTable rows = {
        fixed(ownedObjects, nothing),
        fixed(name, Answer::text(identity_.streamName)),
        {isActive, active, setter(&Driver::setStreamActive)},
        fixed(direction, Answer::record(identity_.direction)),
        fixed(terminalType, Answer::record(isInput ? plugin::Terminal::microphone : plugin::Terminal::speaker)),
        fixed(startingChannel, number(1)),
        fixed(latency, number(0)),
        {virtualFormat, format, setter(&Driver::setFormat)},
        {physicalFormat, format, setter(&Driver::setFormat)},
        fixed(availableVirtualFormats, forEachRate(rangedFormat)),
        fixed(availablePhysicalFormats, forEachRate(rangedFormat)),
    };
    return objectTable(ObjectClass::stream, deviceObject, rows);
}

}  // namespace wendrel::drivers
