/*
 * Turns RML text into elements in one forward pass, and escapes plain text for use in such markup.
 * The run loop hands each '<' to tag and other characters to text. Tag reads a name and its
 * attributes, then calls open or close, which grow and shrink a stack of open elements whose
 * innermost entry receives the new children. With a document, rml, head and the first body steer
 * the parser's state instead of becoming elements; without one they are ordinary tags. Mismatched
 * tags are logged and parsing goes on, while a failure ends the loop and keeps what was built.
 */
#include "rml/markup.h"

#include <cctype>
#include <cstring>

#include "rml/core.h"
#include "rml/element_form_control_select.h"

namespace Rml {

namespace {

// These tags take no children, so open is told they are closed already and no closing tag is
// waited for. The name must be in lower case, as name_at returns it.
bool is_void(const String& tag) {
    return tag == "br" || tag == "img" || tag == "link";
}

// Expects a code point up to 0x10FFFF that is no surrogate, which decode has checked. The lead
// byte holds the top bits and each byte after it six more: 0x20AC gives 0xE0 | 2, 0x80 | 0x02 and
// 0x80 | 0x2C, so E2 82 AC.
void append_utf8(String& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Good for one run, since the position, stack and flags are not reset. The text and the source
// name are only viewed, so both must outlive the parser.
class RmlParser {
public:
    RmlParser(std::string_view text, std::string_view source) : s_(text), source_(source) {}

    // Builds the children of root. In document mode the head's parts and the
    // body's attributes go to doc.
    void run(Element& root, ElementDocument* doc) {
        doc_ = doc;
        // A fragment may be parsed into an element deep in a tree, so the depth limit has to count
        // the root's own ancestors too.
        for (Element* e = root.GetParentNode(); e; e = e->GetParentNode()) ++root_depth_;
        stack_.push_back(&root);
        while (pos_ < s_.size() && !failed_) {
            if (s_[pos_] == '<') {
                tag();
            } else {
                text();
            }
        }
        if (!failed_ && stack_.size() > 1 + (in_body_ ? 0 : 0)) {
            for (size_t k = stack_.size(); k-- > 1;)
                if (!is_structural(stack_[k]))
                    warn("element <" + stack_[k]->GetTagName() + "> is not closed");
        }
    }

    bool too_deep() const { return too_deep_; }
    bool saw_rml() const { return saw_rml_; }
    bool saw_body() const { return saw_body_; }

private:
    bool is_structural(Element* e) const { return e == nullptr; }

    // Counts the newlines before pos_, so a message gives the line the parser has read up to. For
    // an entity in a text run that is the line where the run ends, as text moves pos_ before it
    // decodes.
    int line() const {
        int n = 1;
        for (size_t i = 0; i < pos_ && i < s_.size(); ++i) n += s_[i] == '\n';
        return n;
    }
    // The source name is printed with an explicit length because a string_view need not end in a
    // null character.
    void warn(const String& what) {
        Log::Message(Log::LT_WARNING, "%.*s:%d: %s", int(source_.size()), source_.data(), line(),
                     what.c_str());
    }
    // Only sets the flag and logs; the caller must return at once, and the loop in run then stops.
    // Elements already added stay in the tree.
    void fail(const String& what) {
        Log::Message(Log::LT_ERROR, "%.*s:%d: %s", int(source_.size()), source_.data(), line(), what.c_str());
        failed_ = true;
    }

    // Decodes entities of s into out.
    void decode(std::string_view s, String& out) {
        for (size_t i = 0; i < s.size();) {
            if (s[i] != '&') {
                out += s[i++];
                continue;
            }
            const size_t semi = s.find(';', i);
            // The name between '&' and ';' may have at most 11 characters. A semicolon further off
            // is taken to belong to the prose, so the '&' is kept as it stands and decoding goes
            // on with the character after it.
            if (semi == std::string_view::npos || semi - i > 12) {
                warn("'&' without an entity");
                out += s[i++];
                continue;
            }
            std::string_view name = s.substr(i + 1, semi - i - 1);
            // Zero means that no character was found, which is why &#0; is treated like an unknown
            // name.
            char32_t cp = 0;
            if (!name.empty() && name[0] == '#') {
                const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
                std::string_view digits = name.substr(hex ? 2 : 1);
                bool ok = !digits.empty();
                for (char c : digits) {
                    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                  : hex && std::isxdigit(static_cast<unsigned char>(c))
                                      ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                      : -1;
                    // Testing cp before it is multiplied keeps it from overflowing: at most
                    // 0x10FFFF * 16 + 15 is reached, which fits in 32 bits. For &#x41; the steps
                    // are 0 * 16 + 4 = 4, then 4 * 16 + 1 = 65, the letter A.
                    if (d < 0 || cp > 0x10FFFF) {
                        ok = false;
                        break;
                    }
                    cp = cp * (hex ? 16 : 10) + char32_t(d);
                }
                // Surrogates are refused along with values out of range, because they have no
                // valid UTF-8 form.
                if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0;
            } else if (name == "amp") {
                cp = '&';
            } else if (name == "lt") {
                cp = '<';
            } else if (name == "gt") {
                cp = '>';
            } else if (name == "quot") {
                cp = '"';
            } else if (name == "apos") {
                cp = '\'';
            } else if (name == "nbsp") {
                // Encoded as C2 A0, and neither byte counts as a space in LayoutPass::is_space.
                cp = 0xA0;
            }
            if (cp == 0) {
                warn("unknown entity &" + String(name) + ";");
                // The entity is copied as written, with its '&' and ';', so no text is lost.
                out.append(s.substr(i, semi + 1 - i));
            } else {
                append_utf8(out, cp);
            }
            i = semi + 1;
        }
    }

    void text() {
        const size_t end = std::min(s_.find('<', pos_), s_.size());
        std::string_view raw = s_.substr(pos_, end - pos_);
        pos_ = end;
        // Text in the head, or before or after the body, makes no element. It is dropped before
        // decoding, so it raises no entity warnings either.
        if (in_head() || (doc_ && !in_body_)) return;
        Element* parent = stack_.back();
        String decoded;
        decode(raw, decoded);
        if (decoded.empty()) return;
        // Adjacent text joins the text element before it.
        if (parent->GetNumChildren() > 0) {
            Element* last = parent->GetChild(parent->GetNumChildren() - 1);
            if (last->is_text() && !after_tag_) {
                last->SetText(last->GetText() + decoded);
                return;
            }
        }
        auto node = std::make_unique<Element>("#text");
        node->SetText(decoded);
        parent->append_child(std::move(node));
        after_tag_ = false;
    }

    bool in_head() const { return head_depth_ > 0; }

    // Reads a tag or attribute name and lowers its case, so later comparisons use lower case only.
    // Where no name starts it returns an empty string and leaves pos_ alone, which callers treat
    // as an error.
    String name_at() {
        const size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-' ||
                                    s_[pos_] == '_' || s_[pos_] == ':'))
            ++pos_;
        String n(s_.substr(start, pos_ - start));
        for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
        return n;
    }
    // The cast matters: isspace is undefined for a negative char, which bytes above 0x7F can be.
    void skip_space() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }

    void tag() {
        after_tag_ = true;
        // Must come before the test for "<!", which would end a comment at the first '>' inside
        // it.
        if (s_.compare(pos_, 4, "<!--") == 0) {
            const size_t end = s_.find("-->", pos_ + 4);
            if (end == std::string_view::npos) return fail("comment is not closed");
            pos_ = end + 3;
            return;
        }
        if (s_.compare(pos_, 2, "<?") == 0 || s_.compare(pos_, 2, "<!") == 0) {
            const size_t end = s_.find('>', pos_);
            if (end == std::string_view::npos) return fail("declaration is not closed");
            pos_ = end + 1;
            return;
        }
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '/') {
            ++pos_;
            const String name = name_at();
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '>') return fail("bad closing tag </" + name + ">");
            ++pos_;
            close(name);
            return;
        }
        const String name = name_at();
        // A bare '<' in text, as in "a < b", ends the parse here; it has to be written as &lt;.
        if (name.empty()) return fail("'<' that begins no tag");
        std::vector<std::pair<String, String>> attributes;
        bool self_closing = false;
        while (true) {
            skip_space();
            if (pos_ >= s_.size()) return fail("tag <" + name + "> is not closed");
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (s_[pos_] == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
                pos_ += 2;
                self_closing = true;
                break;
            }
            // A '/' not followed by '>' also ends up here, yields an empty name and fails, so the
            // loop cannot stall on it.
            const String attribute = name_at();
            if (attribute.empty()) return fail("bad attribute in <" + name + ">");
            skip_space();
            // Stays empty for an attribute without '=', which is still passed on.
            String value;
            if (pos_ < s_.size() && s_[pos_] == '=') {
                ++pos_;
                skip_space();
                if (pos_ >= s_.size()) return fail("tag <" + name + "> is not closed");
                if (s_[pos_] == '"' || s_[pos_] == '\'') {
                    const char quote = s_[pos_++];
                    const size_t end = s_.find(quote, pos_);
                    if (end == std::string_view::npos) return fail("attribute value is not closed");
                    decode(s_.substr(pos_, end - pos_), value);
                    pos_ = end + 1;
                } else {
                    const size_t start = pos_;
                    // An unquoted value runs to a space or '>', so a '/' belongs to it: src=a/>
                    // gives "a/" and the tag counts as not self-closing.
                    while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) &&
                           s_[pos_] != '>')
                        ++pos_;
                    decode(s_.substr(start, pos_ - start), value);
                }
            }
            attributes.emplace_back(attribute, std::move(value));
        }
        open(name, attributes, self_closing || is_void(name));
    }

    // Acts on a complete start tag, with pos_ already past its '>'. The order of the tests
    // matters: structural tags first, then the head's contents, then whatever lies outside the
    // body, and only what remains becomes an element.
    void open(const String& name, std::vector<std::pair<String, String>>& attributes, bool closed) {
        if (doc_) {
            if (name == "rml") {
                saw_rml_ = true;
                structural_.push_back(name);
                return;
            }
            if (name == "head") {
                ++head_depth_;
                structural_.push_back(name);
                return;
            }
            if (name == "body" && !saw_body_) {
                saw_body_ = true;
                in_body_ = true;
                // There is no body element; the document itself is the root and takes the body's
                // attributes.
                for (auto& [n, v] : attributes) doc_->SetAttribute(n, v);
                structural_.push_back(name);
                if (closed) structural_.pop_back();
                return;
            }
            if (in_head()) {
                head_element(name, attributes, closed);
                return;
            }
            if (!in_body_) {
                warn("<" + name + "> outside the body ignored");
                // A closed tag has no content left to pass over.
                if (!closed) skip_element(name);
                return;
            }
        }
        // The new element sits one below the innermost open one.
        if (root_depth_ + stack_.size() > MAX_ELEMENT_DEPTH) {
            too_deep_ = true;
            return fail("<" + name + "> is nested more than " + std::to_string(MAX_ELEMENT_DEPTH) +
                        " elements deep");
        }
        ElementPtr element = name == "select" ? std::make_unique<ElementFormControlSelect>(name)
                                              : std::make_unique<Element>(name);
        for (auto& [n, v] : attributes) element->SetAttribute(n, v);
        Element* added = stack_.back()->append_child(std::move(element));
        // The tree owns the element by now, and the stack keeps a plain pointer to it.
        if (!closed) stack_.push_back(added);
    }

    // Passes over the content without parsing it, so nothing in it reaches the stack or raises a
    // warning.
    void skip_element(const String& name) {
        const String end = "</" + name;
        const size_t at = s_.find(end, pos_);
        if (at == std::string_view::npos) return fail("<" + name + "> is not closed");
        const size_t gt = s_.find('>', at);
        pos_ = gt == std::string_view::npos ? s_.size() : gt + 1;
    }

    void head_element(const String& name, std::vector<std::pair<String, String>>& attributes, bool closed) {
        // The first attribute of that name wins, and a missing one gives an empty string.
        auto get = [&](const char* key) {
            for (auto& [n, v] : attributes)
                if (n == key) return v;
            return String();
        };
        if (name == "link") {
            String type = get("type");
            for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
            // True marks a sheet named by its href, false one whose text is given inline. Both
            // kinds share one list, in the order the head names them.
            if (type == "text/rcss") doc_->sheets_.emplace_back(true, get("href"));
            return;
        }
        if (closed) return;
        if (name == "title" || name == "style") {
            const String end_tag = "</" + name;
            size_t at = pos_;
            // The content is taken raw up to its own end tag, so a '<' inside a style or title
            // opens nothing. Each candidate is lowered in case before comparing, since the source
            // may write </STYLE>.
            while ((at = s_.find("</", at)) != std::string_view::npos) {
                String candidate(s_.substr(at, end_tag.size()));
                for (char& c : candidate) c = char(std::tolower(static_cast<unsigned char>(c)));
                if (candidate == end_tag) break;
                at += 2;
            }
            if (at == std::string_view::npos) return fail("<" + name + "> is not closed");
            std::string_view inner = s_.substr(pos_, at - pos_);
            if (name == "title") {
                String title;
                // Entities are decoded in a title, while a style's text is stored untouched.
                decode(inner, title);
                doc_->title_ = title;
            } else {
                doc_->sheets_.emplace_back(false, String(inner));
            }
            const size_t gt = s_.find('>', at);
            pos_ = gt == std::string_view::npos ? s_.size() : gt + 1;
            return;
        }
        warn("<" + name + "> in the head ignored");
        skip_element(name);
    }

    void close(const String& name) {
        if (doc_ && !structural_.empty() && (name == "rml" || name == "head" || name == "body")) {
            if (name == "head" && head_depth_ > 0) --head_depth_;
            if (name == "body") in_body_ = false;
            // Also drops structural tags left open inside the one being closed.
            while (!structural_.empty()) {
                const String top = structural_.back();
                structural_.pop_back();
                if (top == name) break;
            }
            if (name == "body") {
                // Elements still open end with the body; index 0, the root, stays.
                while (stack_.size() > 1) {
                    warn("element <" + stack_.back()->GetTagName() + "> is not closed");
                    stack_.pop_back();
                }
            }
            return;
        }
        // Looks for the innermost open element of this name, never the root. With root, div, b and
        // i open, </div> matches at index 1, warns about i and then b, and leaves only the root.
        // Without a match the tag is logged and the stack is unchanged.
        for (size_t k = stack_.size(); k-- > 1;) {
            if (stack_[k]->GetTagName() != name) continue;
            for (size_t j = stack_.size() - 1; j > k; --j)
                warn("element <" + stack_[j]->GetTagName() + "> closed by </" + name + ">");
            stack_.resize(k);
            return;
        }
        warn("closing tag </" + name + "> matches nothing open");
    }

    std::string_view s_;
    std::string_view source_;
    // The next character to read; the reading helpers move it forward.
    size_t pos_ = 0;
    size_t root_depth_ = 0;  // the root's ancestors
    ElementDocument* doc_ = nullptr;
    // The root at index 0, then the open elements down to the innermost. The pointers do not own
    // them.
    std::vector<Element*> stack_;
    // Open rml, head and body tags, which have no entry in stack_.
    std::vector<String> structural_;
    int head_depth_ = 0;
    bool in_body_ = false;
    bool saw_rml_ = false;
    bool saw_body_ = false;
    bool failed_ = false;
    bool too_deep_ = false;
    bool after_tag_ = true;
};

// Returns false for nesting that is too deep or a missing rml or body. Another failure, such as an
// unclosed comment, is only logged: if both tags were seen by then, the result is true and the
// document holds what was built up to that point.
bool MarkupBuilder::parse_document(std::string_view text, ElementDocument& doc) {
    RmlParser parser(text, doc.GetSourceURL());
    parser.run(doc, &doc);
    if (parser.too_deep()) return false;
    if (!parser.saw_rml() || !parser.saw_body()) {
        Log::Message(Log::LT_ERROR, "%s: not an RML document (it needs an rml element with a body)",
                     doc.GetSourceURL().c_str());
        return false;
    }
    return true;
}

// Adds to the children the parent already has. Problems show only in the log, and elements made
// before a failure stay.
void MarkupBuilder::parse_fragment(std::string_view text, Element& parent, std::string_view source) {
    RmlParser parser(text, source);
    parser.run(parent, nullptr);
}

// Appends to out without clearing it, so text must not be a view into out, whose buffer may move.
// The apostrophe is left alone: the result fits text and double-quoted attribute values, not
// single-quoted ones. Decode turns these four entities back.
void escape_rml(std::string_view text, String& out) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
}

String escape_rml(std::string_view text) {
    String out;
    // A lower bound, as each character yields at least one.
    out.reserve(text.size());
    escape_rml(text, out);
    return out;
}

}  // namespace Rml
