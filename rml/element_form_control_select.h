// The select control: a value box showing the selected option, an arrow, and
// a drop-down box of its options that a press on the control opens. Markup
// makes one for every select element.
#pragma once

#include "rml/element.h"

namespace Rml {

class ElementFormControlSelect : public Element {
public:
    explicit ElementFormControlSelect(const String& tag);

    // The selected option's value attribute; empty without one.
    String GetValue() const;
    // Selects the first option with this value; a value that no option has
    // changes nothing. A new selection sends "change" with its "value".
    void SetValue(const String& value);
    // -1 without options.
    int GetSelection() const;
    void SetSelection(int index);
    int GetNumOptions();
    Element* GetOption(int index);

    void ShowSelectBox();
    void HideSelectBox();
    bool IsSelectBoxVisible() const { return box_open_; }

private:
    friend class Context;
    friend class LayoutPass;
    friend struct Styler;
    // Makes the value box, the arrow and the drop-down box, and moves the
    // option children into the drop-down box, where style sheets find them.
    void adopt_options();
    Element* part(const char* tag) const;

    int selection_ = -1;
    bool box_open_ = false;
};

}  // namespace Rml
