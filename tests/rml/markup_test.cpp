// The RML reader: documents with their heads, the elements and entities the
// pages use, linked style sheets found through the file interface, and
// malformed markup that is logged and never crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "rml/rml_session.h"
#include "support/shell.h"

namespace {

using rml_test::Page;
using rml_test::Session;

// Serves files from memory and notes the paths asked for.
class MemoryFiles : public Rml::FileInterface {
public:
    // The path is noted before the lookup, so tests also see requests for files that are not in
    // the map. A handle is the entry's index plus one: the first open returns 1, which leaves 0
    // free to mean failure.
    Rml::FileHandle Open(const Rml::String& path) override {
        asked.push_back(path);
        auto found = files.find(path);
        if (found == files.end()) return 0;
        // The entry points at the map's own string and copies nothing. Adding files later is fine
        // because std::map keeps its values in place, but erasing an opened one would leave the
        // pointer dangling.
        open.push_back({&found->second, 0});
        return open.size();
    }
    // Entries stay in the list after closing, so later handles keep counting up and none is
    // reused.
    void Close(Rml::FileHandle) override {}
    size_t Read(void* buffer, size_t size, Rml::FileHandle file) override {
        auto& [text, at] = open[file - 1];
        // The position cannot pass the end, since Seek refuses to go there and Read advances by
        // what it copied. The subtraction therefore cannot wrap, and a read at the end returns 0.
        const size_t n = std::min(size, text->size() - at);
        std::copy_n(text->data() + at, n, static_cast<char*>(buffer));
        at += n;
        return n;
    }
    bool Seek(Rml::FileHandle file, long offset, int origin) override {
        auto& [text, at] = open[file - 1];
        const long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? long(at) : long(text->size());
        // A position equal to the size is allowed. A caller can thus seek to the end with offset 0
        // and learn the length from Tell.
        if (base + offset < 0 || size_t(base + offset) > text->size()) return false;
        at = size_t(base + offset);
        return true;
    }
    size_t Tell(Rml::FileHandle file) override { return open[file - 1].second; }
    // Keyed by the full path as the library asks for it, with no normalising, so a wrongly
    // resolved address finds nothing.
    std::map<std::string, std::string> files;
    // For each successful open, the text and the current read position in it.
    std::vector<std::pair<const std::string*, size_t>> open;
    std::vector<std::string> asked;
};

TEST(Markup, ReadsTheHeadAndTheBody) {
    Session session;
    MemoryFiles files;
    // The sheets and the inline style set different properties of the same element, so the final
    // box shows whether all three were applied.
    files.files["/ui/styles/port.rcss"] = "#a { width: 33px; }";
    files.files["/ui/base.rcss"] = "#a { height: 11px; } div { display: block; }";
    Rml::SetFileInterface(&files);
    Rml::Context* context = session.context();
    Rml::ElementDocument* doc = context->LoadDocumentFromMemory(
        "<?xml version='1.0'?>\n<!-- a page -->\n<rml>\n<head>\n  <title>The &amp; title</title>\n"
        "  <link type='text/rcss' href='base.rcss'/>\n  <link type=\"text/rcss\" href=\"styles/port.rcss\" "
        "/>\n"
        "  <style>#a { padding-left: 2px; }</style>\n</head>\n<body class='main' id='root'><div "
        "id='a'></div></body>\n"
        "</rml>",
        "/ui/launcher.rml");
    ASSERT_NE(doc, nullptr) << session.system.log();
    EXPECT_EQ(doc->GetTitle(), "The & title");
    EXPECT_EQ(doc->GetSourceURL(), "/ui/launcher.rml");
    EXPECT_EQ(doc->GetTagName(), "body");
    EXPECT_EQ(doc->GetId(), "root");
    EXPECT_TRUE(doc->IsClassSet("main"));
    // Relative addresses resolve against the document's own.
    EXPECT_EQ(files.asked, (std::vector<std::string>{"/ui/base.rcss", "/ui/styles/port.rcss"}));
    doc->Show();
    context->Update();
    Rml::Element* a = doc->GetElementById("a");
    ASSERT_NE(a, nullptr);
    // Width is 33 from port.rcss plus 2 of padding from the inline style, 35 in all; the height of
    // 11 comes from base.rcss.
    EXPECT_EQ(a->GetBox().GetSize(Rml::BoxArea::Border), Rml::Vector2f(35, 11));
    // Called without a type, log() covers warnings and anything more severe, so this also rules
    // out mere warnings about the declaration, the comment or the links.
    EXPECT_EQ(session.system.log(), "");
}

TEST(Markup, AMissingStyleSheetIsLoggedAndTheRestLoads) {
    Session session;
    MemoryFiles files;
    // The map is left empty, so every open fails while the path is still recorded.
    Rml::SetFileInterface(&files);
    Rml::ElementDocument* doc = session.context()->LoadDocumentFromMemory(
        "<rml><head><link type='text/rcss' href='gone.rcss'/></head><body><p id='p'>x</p></body></rml>",
        "C|/games/frontend/launcher.rml");
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(doc->GetElementById("p"), nullptr);
    // A drive letter written with '|' in a file address comes back as ':'.
    EXPECT_EQ(files.asked, (std::vector<std::string>{"C:/games/frontend/gone.rcss"}));
    // Passing LT_ERROR leaves warnings out, so the missing sheet has to be reported as an error.
    EXPECT_NE(session.system.log(Rml::Log::LT_ERROR).find("gone.rcss"), std::string::npos)
        << session.system.log();
}

// Through the library's own file interface: a link to a folder or a FIFO is
// logged like a missing sheet, at once, and the sheets after it load.
TEST(Markup, AStyleSheetThatIsNoFileIsLoggedAndTheRestLoads) {
    Session session;
    zarn::test::TempDir dir;
    std::filesystem::create_directory(dir / "folder.rcss");
    // Opening a FIFO for reading normally blocks until a writer appears, and nothing here writes
    // to it. A loader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.rcss").c_str(), 0600), 0);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the document is loaded.
    std::ofstream(dir / "ok.rcss") << "#p { display: block; width: 33px; }";
    Rml::Context* context = session.context();
    Rml::ElementDocument* doc = context->LoadDocumentFromMemory(
        "<rml><head><link type='text/rcss' href='folder.rcss'/><link type='text/rcss' href='pipe.rcss'/>"
        "<link type='text/rcss' href='ok.rcss'/></head><body><p id='p'>x</p></body></rml>",
        (dir / "page.rml").string());
    ASSERT_NE(doc, nullptr) << session.system.log();
    doc->Show();
    context->Update();
    // The width of 33 is set in ok.rcss alone, so it proves that the sheet after the two bad links
    // took effect.
    EXPECT_EQ(doc->GetElementById("p")->GetBox().GetSize(Rml::BoxArea::Border).x, 33);
    const std::string errors = session.system.log(Rml::Log::LT_ERROR);
    EXPECT_NE(errors.find("folder.rcss"), std::string::npos) << errors;
    EXPECT_NE(errors.find("pipe.rcss"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("ok.rcss"), std::string::npos) << errors;
}

// A host's file interface that reports a length no file has (as a folder
// opened as a file does): loading fails without asking for that memory.
TEST(Markup, AFileLongerThanAnyDocumentIsNotLoaded) {
    class Endless : public Rml::FileInterface {
    public:
        Rml::FileHandle Open(const Rml::String&) override { return 1; }
        void Close(Rml::FileHandle) override { closed = true; }
        size_t Read(void*, size_t, Rml::FileHandle) override { return 0; }
        bool Seek(Rml::FileHandle, long offset, int origin) override {
            // Seeking to the end puts the position at the largest signed 64-bit value, which Tell
            // then reports as the length. Other origins take the offset as an absolute position.
            at = origin == SEEK_END ? size_t{INT64_MAX} : size_t(offset);
            return true;
        }
        size_t Tell(Rml::FileHandle) override { return at; }
        size_t at = 0;
        bool closed = false;
    } files;
    Rml::String data = "left alone";
    EXPECT_FALSE(files.LoadFile("/any", data));
    // The file has to be closed on the failing path too.
    EXPECT_TRUE(files.closed);
    // Capacity is checked because a string that had been grown and then cut back would still hold
    // the large buffer, which its size would not show.
    EXPECT_LE(data.capacity(), 64u);
}

TEST(Markup, BuildsTheElementsThePagesUse) {
    Page page("", R"(<div id="d"><span id="s">a<b id="b">bold</b></span><p id="p">x<br/>y</p>
      <h1 id="h">T</h1><img id="i" src="icon.png"/><button id="btn">Go</button>
      <select id="sel"><option value="1">One</option><option value="2" selected>Two</option></select></div>)");
    ASSERT_NE(page.document, nullptr) << page.session.system.log();
    const char* tags[][2] = {{"d", "div"}, {"s", "span"}, {"b", "b"},        {"p", "p"},
                             {"h", "h1"},  {"i", "img"},  {"btn", "button"}, {"sel", "select"}};
    for (const auto& [id, tag] : tags) {
        Rml::Element* e = page.get(id);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->GetTagName(), tag);
    }
    EXPECT_EQ(page.get("b")->GetParentNode(), page.get("s"));
    EXPECT_EQ(page.get("d")->GetParentNode(), page.document);
    // The paragraph: text, a line break, text.
    Rml::Element* p = page.get("p");
    // The exact count is asserted first because the lines below index children 0 to 2.
    ASSERT_EQ(p->GetNumChildren(), 3);
    EXPECT_EQ(p->GetChild(0)->GetText(), "x");
    EXPECT_EQ(p->GetChild(1)->GetTagName(), "br");
    EXPECT_EQ(p->GetChild(2)->GetText(), "y");
    // The options go into the select's drop-down box; the marked one is chosen.
    auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(page.get("sel"));
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->GetNumOptions(), 2);
    // The second option carries a bare selected attribute with no value, and it must win over the
    // first option.
    EXPECT_EQ(select->GetValue(), "2");
    EXPECT_EQ(page.get("i")->GetAttribute<Rml::String>("src", ""), "icon.png");
    // The image is closed by its own slash, so the button after it becomes a sibling and not a
    // child.
    EXPECT_EQ(page.get("i")->GetNumChildren(), 0);
}

TEST(Markup, DecodesEntitiesAndKeepsUtf8) {
    // The warns flag is checked both ways: a case without it must leave the log empty, and a case
    // with it must log something.
    struct Case {
        const char* markup;
        const char* text;
        bool warns;
    };
    // References that cannot be decoded stay in the text as written. D800 is a surrogate, 110000
    // lies just past the last code point 10FFFF, and 12a is not a decimal number. Hexadecimal is
    // accepted with either x or X.
    const Case cases[] = {
        {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'", false},
        {"&#65;&#x42;&#X43;&#8212;&#x1F600;", "ABC\u2014\U0001F600", false},
        {"no&nbsp;break", "no\u00A0break", false},
        {"caf\u00E9 \u5B57 \u21A7", "caf\u00E9 \u5B57 \u21A7", false},
        {"&unknown; stays", "&unknown; stays", true},
        {"&#xD800; &#0; &#x110000; &#12a;", "&#xD800; &#0; &#x110000; &#12a;", true},
        {"a & b", "a & b", true},
    };
    for (const Case& c : cases) {
        Page page("", std::string("<p id='p'>") + c.markup + "</p>");
        Rml::Element* p = page.get("p");
        ASSERT_NE(p, nullptr) << c.markup;
        // Entities must not split the text into several nodes; the whole run is one child.
        ASSERT_EQ(p->GetNumChildren(), 1) << c.markup;
        EXPECT_EQ(p->GetChild(0)->GetText(), c.text);
        EXPECT_EQ(page.session.system.log().empty(), !c.warns)
            << c.markup << ": " << page.session.system.log();
    }
    // Entities in attribute values too.
    Page page("", "<div id='d' act='set:aspect=16&#58;9' title=\"&lt;&quot;x&quot;&gt;\"></div>");
    EXPECT_EQ(page.get("d")->GetAttribute<Rml::String>("act", ""), "set:aspect=16:9");
    EXPECT_EQ(page.get("d")->GetAttribute<Rml::String>("title", ""), "<\"x\">");
}

TEST(Markup, EscapeWritesTheFourMarkupCharactersAsEntities) {
    EXPECT_EQ(Rml::escape_rml("a<b & \"c\""), "a&lt;b &amp; &quot;c&quot;");
    // The apostrophe is left as it is, and the two bytes of the accented letter pass through
    // unchanged.
    EXPECT_EQ(Rml::escape_rml("it's > \xC3\xA9"), "it's &gt; \xC3\xA9");
    EXPECT_EQ(Rml::escape_rml(""), "");
    // The reader takes it back to the text, between tags and in an attribute.
    const std::string text = "<b> & \"q\" &amp; caf\xC3\xA9";
    Page page("", "<p id='p' title=\"" + Rml::escape_rml(text) + "\">" + Rml::escape_rml(text) + "</p>");
    ASSERT_EQ(page.get("p")->GetNumChildren(), 1);
    EXPECT_EQ(page.get("p")->GetChild(0)->GetText(), text);
    EXPECT_EQ(page.get("p")->GetAttribute<Rml::String>("title", ""), text);
    EXPECT_EQ(page.session.system.log(), "");
}

TEST(Markup, RefusesTextThatIsNoDocument) {
    // In order: nothing at all, no tags, no rml root, no body, a body tag cut off before its end,
    // and an open comment that swallows the body.
    for (const char* text : {"", "just text", "<body><div/></body>", "<rml><head></head></rml>", "<rml><body",
                             "<rml><!-- never closed <body></body></rml>"}) {
        // A new session for each text keeps an earlier text's error from satisfying the log check.
        Session session;
        EXPECT_EQ(session.context()->LoadDocumentFromMemory(text), nullptr) << text;
        EXPECT_NE(session.system.log(Rml::Log::LT_ERROR), "") << text;
    }
}

TEST(Markup, LogsMalformedMarkupAndKeepsWhatParsed) {
    struct Case {
        const char* body;
        const char* inner;  // of the body, as the library writes it back
        const char* logged;
    };
    // An end tag closes whatever is still open inside its element, so in the third case the tail
    // lands after the div. A tag with a bad attribute or an unclosed quote is dropped with
    // everything behind it, while finished elements before it stay.
    const Case cases[] = {
        {"<div id='a'><span>open", "<div id=\"a\"><span>open</span></div>", "not closed"},
        {"<div></span></div>", "<div></div>", "matches nothing open"},
        {"<div><span></div>tail", "<div><span></span></div>tail", "closed by </div>"},
        {"<p>ok</p><div id='a' <b>x</b>", "<p>ok</p>", "bad attribute"},
        {"text <", "text ", "begins no tag"},
        {"<p title='unclosed>x</p>", "", "not closed"},
    };
    for (const Case& c : cases) {
        Session session;
        Rml::ElementDocument* doc =
            session.context()->LoadDocumentFromMemory(std::string("<rml><head></head><body>") + c.body);
        ASSERT_NE(doc, nullptr) << c.body;
        EXPECT_EQ(doc->GetInnerRML(), c.inner) << c.body;
        EXPECT_NE(session.system.log().find(c.logged), std::string::npos)
            << c.body << ": " << session.system.log();
    }
}

// Elements nested more than 512 deep are never built: a whole document is
// refused, naming the file and the line where the first one too deep begins
// (60,000 levels once ran the layout off the end of the stack), and inner RML
// counts from where it goes, keeping the levels above the bound.
TEST(Markup, ElementsNestedTooDeepAreRefusedWhereTheyBegin) {
    // One element a line, so that element n opens on line n + 1.
    const auto nested = [](size_t levels) {
        std::string s;
        for (size_t i = 0; i < levels; ++i) s += "<div>\n";
        return s;
    };
    // The levels of elements below e, along the first element child of each.
    const auto depth_below = [](Rml::Element* e) {
        size_t levels = 0;
        for (;;) {
            // Text nodes, such as the line breaks between the tags, are skipped. The walk is a
            // loop and so uses no stack per level.
            Rml::Element* next = nullptr;
            for (int i = 0; i < e->GetNumChildren() && !next; ++i)
                if (e->GetChild(i)->GetTagName() != "#text") next = e->GetChild(i);
            if (!next) return levels;
            e = next;
            ++levels;
        }
    };
    {
        Session session;
        Rml::Context* context = session.context();
        Rml::ElementDocument* doc =
            context->LoadDocumentFromMemory("<rml><head></head><body>\n" + nested(512), "deep.rml");
        ASSERT_NE(doc, nullptr) << session.system.log();
        EXPECT_EQ(session.system.log(Rml::Log::LT_ERROR), "");
        // The document is the body element itself and is not counted, so all 512 levels may lie
        // below it.
        EXPECT_EQ(depth_below(doc), 512u);
        // The deepest accepted tree must also get through layout and drawing, not just parsing.
        doc->Show();
        context->Update();
        context->Render();
    }
    for (const size_t levels : {size_t{513}, size_t{60000}}) {
        Session session;
        EXPECT_EQ(session.context()->LoadDocumentFromMemory("<rml><head></head><body>\n" + nested(levels),
                                                            "deep.rml"),
                  nullptr);
        EXPECT_EQ(session.system.log(Rml::Log::LT_ERROR),
                  "deep.rml:514: <div> is nested more than 512 elements deep\n");
    }

    Page page("div { display: block; }", "<div id='page'></div>");
    page.get("page")->SetInnerRML(nested(600));
    EXPECT_NE(page.session.system.log(Rml::Log::LT_ERROR)
                  .find("inner RML of <div>:512: <div> is nested more than 512 elements deep"),
              std::string::npos)
        << page.session.system.log();
    EXPECT_EQ(depth_below(page.get("page")), 511u);
    page.context->Update();
}

TEST(Markup, InnerRmlReplacesChildrenAndReadsBack) {
    Page page("div { display: block; }", "<div id='page'><p>old</p></div>");
    Rml::Element* target = page.get("page");
    target->SetInnerRML(
        "<div id=\"x\" class=\"a b\">1 &lt; 2 &amp; &quot;q&quot;</div><br/><img src=\"i.png\"/>");
    EXPECT_EQ(page.get("x")->GetParentNode(), target);
    // Attributes come back with class before id, although they were given the other way round, and
    // special characters are escaped again.
    EXPECT_EQ(target->GetInnerRML(),
              "<div class=\"a b\" id=\"x\">1 &lt; 2 &amp; &quot;q&quot;</div><br/><img src=\"i.png\"/>");
    target->SetInnerRML("plain");
    // Once its element has been replaced, the old id must no longer be found through the document.
    EXPECT_EQ(page.get("x"), nullptr);
    EXPECT_EQ(target->GetInnerRML(), "plain");
    target->SetInnerRML("<div>broken");
    EXPECT_EQ(target->GetInnerRML(), "<div>broken</div>");
    EXPECT_NE(page.session.system.log().find("not closed"), std::string::npos);
    target->SetInnerRML("");
    // An empty string leaves no children at all, not an empty text node.
    EXPECT_EQ(target->GetNumChildren(), 0);
    // The page was already laid out when it was constructed, so this update runs over a tree whose
    // earlier children have since been removed.
    page.context->Update();
}

}  // namespace
