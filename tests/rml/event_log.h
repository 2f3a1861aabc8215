// A listener that writes down every event it is given, for tests of the
// event order: "type current phase target" words, one event per line.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "rml/core.h"

namespace rml_test {

inline const char* phase_name(Rml::EventPhase phase) {
    switch (phase) {
        case Rml::EventPhase::Capture:
            return "capture";
        case Rml::EventPhase::Target:
            return "target";
        case Rml::EventPhase::Bubble:
            return "bubble";
        default:
            return "none";
    }
}

class EventLog : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        const Rml::Element* current = event.GetCurrentElement();
        const Rml::Element* target = event.GetTargetElement();
        lines += event.GetType() + " " + name(current) + " " + phase_name(event.GetPhase()) + " " +
                 name(target) + "\n";
        if (stop_at == name(current) && event.GetType() == stop_type) event.StopPropagation();
        last_parameters = &event.GetParameters();
        if (on_event) on_event(event);
    }
    void OnAttach(Rml::Element* element) override { attached.push_back(element); }
    void OnDetach(Rml::Element* element) override { std::erase(attached, element); }

    // Listens for the types on every element with an id, both phases.
    void listen(Rml::Element* root, std::initializer_list<const char*> types) {
        for (const char* type : types) {
            for (Rml::Element* e = root; e;) {
                if (!e->GetId().empty() || e == root) {
                    e->AddEventListener(type, this, true);
                    e->AddEventListener(type, this, false);
                }
                e = next(e, root);
            }
        }
    }
    // The document by its tag, other elements by their ids.
    static std::string name(const Rml::Element* e) {
        if (!e) return "null";
        return e->GetId().empty() ? e->GetTagName() : e->GetId();
    }
    std::string take() {
        std::string out;
        out.swap(lines);
        return out;
    }

    std::string lines;
    std::string stop_at, stop_type;
    const Rml::Dictionary* last_parameters = nullptr;
    std::vector<Rml::Element*> attached;
    std::function<void(Rml::Event&)> on_event;

private:
    // Depth-first order over the element's children.
    static Rml::Element* next(Rml::Element* e, Rml::Element* root) {
        if (e->GetNumChildren() > 0) return e->GetChild(0);
        while (e && e != root) {
            Rml::Element* parent = e->GetParentNode();
            for (int i = 0; parent && i + 1 < parent->GetNumChildren(); ++i)
                if (parent->GetChild(i) == e) return parent->GetChild(i + 1);
            e = parent;
        }
        return nullptr;
    }
};

}  // namespace rml_test
