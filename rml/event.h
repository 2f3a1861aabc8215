// Events: what the context's input turns into, dispatched through the
// element tree in a capture phase (from the document down), at the target,
// and, for the kinds that bubble, back up to the document.
#pragma once

#include <array>
#include <variant>

#include "rml/types.h"

namespace Rml {

enum class EventId : uint8_t {
    Invalid,
    Mousedown,
    Mouseup,
    Click,
    Mouseover,
    Mouseout,
    Mousemove,
    Keydown,
    Keyup,
    Focus,
    Blur,
    Change,
};

enum class EventPhase : uint8_t { None, Capture, Target, Bubble };

// One parameter's value; read back as any of the types, converted.
class Variant {
public:
    Variant() = default;
    Variant(int v) : value_(v) {}
    Variant(float v) : value_(v) {}
    Variant(bool v) : value_(v) {}
    Variant(String v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(String(v)) {}
    template <typename T>
    T Get(const T& default_value = T()) const;

private:
    std::variant<int, float, bool, String> value_;
};

// A few named values, held in place: events carry no more than this.
class Dictionary {
public:
    static constexpr size_t capacity = 8;
    void Set(const char* key, Variant value);
    // Null when absent.
    const Variant* Get(const String& key) const;
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    std::array<std::pair<const char*, Variant>, capacity> entries_;
    size_t size_ = 0;
};

class Element;

class Event {
public:
    Event(Element* target, EventId id, const String& type, bool bubbles);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    EventId GetId() const { return id_; }
    const String& GetType() const { return type_; }
    EventPhase GetPhase() const { return phase_; }
    // Null once the element has been destroyed during the dispatch.
    Element* GetTargetElement() const { return target_; }
    Element* GetCurrentElement() const { return current_; }
    const Dictionary& GetParameters() const { return parameters_; }
    template <typename T>
    T GetParameter(const String& key, const T& default_value) const {
        const Variant* v = parameters_.Get(key);
        return v ? v->Get<T>(default_value) : default_value;
    }
    // No further element sees the event; the current one's listeners finish.
    void StopPropagation() { propagating_ = false; }
    // Not even the current element's remaining listeners.
    void StopImmediatePropagation() { propagating_ = immediate_ = false; }
    bool IsPropagating() const { return propagating_; }

private:
    friend class Element;
    friend class Context;
    friend struct Dispatcher;
    Element* target_;
    Element* current_ = nullptr;
    EventId id_;
    String type_;
    bool bubbles_;
    bool propagating_ = true;
    bool immediate_ = true;
    EventPhase phase_ = EventPhase::None;
    Dictionary parameters_;
};

class EventListener {
public:
    virtual ~EventListener();
    virtual void ProcessEvent(Event& event) = 0;
    // Told when the listener is added to an element, and when it is removed
    // from it or the element is destroyed.
    virtual void OnAttach(Element* element);
    virtual void OnDetach(Element* element);
};

// Sends an event through the tree (internal to the library). False when a
// listener stopped it.
struct Dispatcher {
    static bool dispatch(Element& target, EventId id, const Dictionary& parameters);
};

// How many events may be under way at once, each raised from a listener of
// the one before, and how many listeners may raise in all while one event
// from outside the page is under way.
inline constexpr size_t MAX_NESTED_EVENTS = 32;
inline constexpr size_t MAX_RAISED_EVENTS = 1024;

// The id of an event type's name; Invalid for a name the library never sends.
EventId event_id(const String& type);
const String& event_type(EventId id);

template <>
int Variant::Get<int>(const int& default_value) const;
template <>
float Variant::Get<float>(const float& default_value) const;
template <>
bool Variant::Get<bool>(const bool& default_value) const;
template <>
String Variant::Get<String>(const String& default_value) const;

}  // namespace Rml
