/*
 * Converts event parameters between types, maps event names to ids and sends events through the
 * element tree. A dispatch records the path from the target up to the root, then walks it down, at
 * the target, and up again if the event bubbles. Path, listener snapshot and the list of running
 * events are stacks kept in the context and shared by nested dispatches, so each dispatch works by
 * index and cuts the stacks back to where it found them.
 */
#include "rml/event.h"

#include <cmath>
#include <cstring>

#include "rml/context.h"
#include "rml/element.h"

namespace Rml {

template <>
int Variant::Get<int>(const int& default_value) const {
    if (const int* v = std::get_if<int>(&value_)) return *v;
    // The range check comes first because casting a float that int cannot hold is undefined. The
    // cast truncates: 3.9 reads as 3.
    if (const float* v = std::get_if<float>(&value_))
        return std::isfinite(*v) && std::abs(*v) < 2e9f ? int(*v) : default_value;
    if (const bool* v = std::get_if<bool>(&value_)) return *v ? 1 : 0;
    const String& s = std::get<String>(value_);
    char* end = nullptr;
    // Parsing stops at the first character that does not fit, so "12px" reads as 12; "px" leaves
    // end at the start and gives the default.
    const long n = std::strtol(s.c_str(), &end, 10);
    return end != s.c_str() && n >= INT32_MIN && n <= INT32_MAX ? int(n) : default_value;
}

template <>
float Variant::Get<float>(const float& default_value) const {
    if (const float* v = std::get_if<float>(&value_)) return *v;
    if (const int* v = std::get_if<int>(&value_)) return float(*v);
    if (const bool* v = std::get_if<bool>(&value_)) return *v ? 1.0f : 0.0f;
    const String& s = std::get<String>(value_);
    char* end = nullptr;
    const float f = std::strtof(s.c_str(), &end);
    return end != s.c_str() ? f : default_value;
}

template <>
bool Variant::Get<bool>(const bool& default_value) const {
    if (const bool* v = std::get_if<bool>(&value_)) return *v;
    if (const int* v = std::get_if<int>(&value_)) return *v != 0;
    if (const float* v = std::get_if<float>(&value_)) return *v != 0;
    const String& s = std::get<String>(value_);
    // Only these four spellings count, in this exact case; other text gives the default.
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
    return default_value;
}

template <>
String Variant::Get<String>(const String&) const {
    if (const String* v = std::get_if<String>(&value_)) return *v;
    if (const int* v = std::get_if<int>(&value_)) return std::to_string(*v);
    if (const bool* v = std::get_if<bool>(&value_)) return *v ? "1" : "0";
    char text[32];
    // %g keeps six significant digits: 0.1f becomes "0.1", and 1234567 becomes "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", double(std::get<float>(value_)));
    return text;
}

void Dictionary::Set(const char* key, Variant value) {
    // Keys are compared as text but stored as bare pointers, so a key must outlive the dictionary;
    // string literals do.
    for (size_t k = 0; k < size_; ++k)
        if (std::strcmp(entries_[k].first, key) == 0) {
            entries_[k].second = std::move(value);
            return;
        }
    // Once all slots are taken a new key is dropped, while an existing one can still be replaced
    // above.
    if (size_ < capacity) entries_[size_++] = {key, std::move(value)};
}

const Variant* Dictionary::Get(const String& key) const {
    for (size_t k = 0; k < size_; ++k)
        if (key == entries_[k].first) return &entries_[k].second;
    return nullptr;
}

Event::Event(Element* target, EventId id, const String& type, bool bubbles)
    : target_(target), id_(id), type_(type), bubbles_(bubbles) {}

EventListener::~EventListener() = default;
void EventListener::OnAttach(Element*) {}
void EventListener::OnDetach(Element*) {}

namespace {

// The order must follow EventId, because the two functions below turn an index into an id and
// back. Slot 0 belongs to Invalid.
const String names[] = {"",          "mousedown", "mouseup", "click", "mouseover", "mouseout",
                        "mousemove", "keydown",   "keyup",   "focus", "blur",      "change"};

}  // namespace

EventId event_id(const String& type) {
    for (size_t k = 1; k < std::size(names); ++k)
        if (type == names[k]) return EventId(k);
    return EventId::Invalid;
}

const String& event_type(EventId id) {
    return names[size_t(id) < std::size(names) ? size_t(id) : 0];
}

}  // namespace Rml

namespace Rml {

bool Dispatcher::dispatch(Element& target, EventId id, const Dictionary& parameters) {
    Context* context = target.GetContext();
    // True means that no listener stopped the event, which also holds for one that is not sent.
    if (!context || id == EventId::Invalid) return true;
    // Listeners that answer an event with another (two that move the focus
    // to each other on focus) would recurse until the stack runs out, and
    // several such on one element multiply at each level: past a depth, or
    // a number of such events, an event is not sent, though what raised it
    // (the focus moving) still happens.
    if (context->dispatch_events_.empty()) {
        // An outermost event starts a new count; the events raised under it share that count.
        context->raised_events_ = 0;
    } else {
        if (context->dispatch_events_.size() >= MAX_NESTED_EVENTS ||
            context->raised_events_ >= MAX_RAISED_EVENTS)
            return true;
        ++context->raised_events_;
    }
    // Focus and blur do not bubble, but ancestors still see them in the capture phase.
    Event event(&target, id, event_type(id), id != EventId::Focus && id != EventId::Blur);
    event.parameters_ = parameters;
    auto& paths = context->dispatch_paths_;
    // Positions are kept instead of iterators: a nested dispatch appends to the same vector and
    // may reallocate it.
    const size_t begin = paths.size();
    for (Element* e = &target; e; e = e->parent_) paths.push_back(e);
    const size_t end = paths.size();
    context->dispatch_events_.push_back(&event);

    auto registered = [](const Element::Listener& l, const std::vector<Element::Listener>& list) {
        for (const auto& x : list)
            if (x.listener == l.listener && x.id == l.id && x.capture == l.capture) return true;
        return false;
    };
    auto visit = [&](size_t k, EventPhase phase) {
        Element* e = paths[k];
        if (!e) return;  // destroyed by an earlier listener
        auto& snapshot = context->dispatch_listeners_;
        const size_t first = snapshot.size();
        // At the target the capturing listeners come before the others.
        for (int pass = 0; pass < 2; ++pass) {
            const bool capture = pass == 0;
            if (phase == EventPhase::Capture && !capture) break;
            if (phase == EventPhase::Bubble && capture) continue;
            // Listeners are copied out first, so one added while this element is being visited
            // waits for a later event.
            for (const auto& l : e->listeners_)
                if (l.id == id && l.capture == capture) snapshot.push_back(l);
        }
        const size_t last = snapshot.size();
        for (size_t i = first; i < last && event.immediate_; ++i) {
            if (!paths[k]) break;
            // A copy, since a nested dispatch inside ProcessEvent can reallocate the snapshot.
            const Element::Listener l = snapshot[i];
            if (!registered(l, paths[k]->listeners_)) continue;  // removed by an earlier listener
            event.current_ = paths[k];
            event.phase_ = phase;
            l.listener->ProcessEvent(event);
        }
        snapshot.resize(first);
    };
    // Runs from the root down and stops short of the target. With begin 0 and end 3 it visits 2,
    // then 1, and leaves 0 for the target phase.
    for (size_t k = end; k-- > begin + 1 && event.propagating_;) visit(k, EventPhase::Capture);
    if (event.propagating_) visit(begin, EventPhase::Target);
    if (event.bubbles_)
        for (size_t k = begin + 1; k < end && event.propagating_; ++k) visit(k, EventPhase::Bubble);

    context->dispatch_events_.pop_back();
    paths.resize(begin);
    return event.propagating_;
}

}  // namespace Rml
