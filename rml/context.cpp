/*
 * Turns a set of documents into draw calls. Update() restyles and lays out the documents that
 * changed, flattens the shown ones into paint_, a back-to-front list of elements each with a clip
 * index, and generates the geometry that is missing; Render() walks that list. documents_ owns the
 * trees, while the show order, paint list and clips only point into them, so those must be rebuilt
 * or emptied when elements go. layout_dirty_ sends every document through layout; paint_dirty_
 * alone only has the list rebuilt.
 */
#include "rml/context.h"

#include <algorithm>
#include <cmath>

#include "rml/core.h"
#include "rml/font.h"
#include "rml/layout.h"
#include "rml/markup.h"

namespace Rml {

Context::Context(const String& name, Vector2i dimensions) : name_(name), dimensions_(dimensions) {}

// The lists that point into the documents are emptied before the documents themselves are
// destroyed.
Context::~Context() {
    paint_.clear();
    show_order_.clear();
    documents_.clear();
}

void Context::SetDimensions(Vector2i dimensions) {
    if (dimensions == dimensions_ || dimensions.x < 0 || dimensions.y < 0) return;
    dimensions_ = dimensions;
    layout_dirty_ = true;
    paint_dirty_ = true;
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
    // Written as !(ratio > 0) so that NaN is refused along with zero and negative ratios.
    if (ratio == dp_ratio_ || !(ratio > 0)) return;
    dp_ratio_ = ratio;
    layout_dirty_ = true;
    paint_dirty_ = true;
}

// The context keeps ownership of the returned document, and nothing here adds it to the show
// order. Linked and inline sheets are parsed into one sheet in the order they were recorded; a
// linked one that cannot be loaded is logged and skipped, whereas markup that fails to parse gives
// null.
ElementDocument* Context::LoadDocumentFromMemory(const String& rml, const String& source_url) {
    auto document = std::make_unique<ElementDocument>(this, source_url);
    if (!MarkupBuilder::parse_document(rml, *document)) return nullptr;
    for (const auto& [linked, text] : document->sheets_) {
        if (!linked) {
            document->sheet_.parse(text, source_url);
            continue;
        }
        String path, rcss;
        GetSystemInterface()->JoinPath(path, source_url, text);
        if (!GetFileInterface()->LoadFile(path, rcss)) {
            Log::Message(Log::LT_ERROR, "%s: cannot load the style sheet %s", source_url.c_str(),
                         path.c_str());
            continue;
        }
        document->sheet_.parse(rcss, path);
    }
    documents_.push_back(std::move(document));
    paint_dirty_ = true;
    return documents_.back().get();
}

ElementDocument* Context::GetDocument(int index) const {
    return index >= 0 && index < int(documents_.size()) ? documents_[size_t(index)].get() : nullptr;
}

void Context::bring_to_front(ElementDocument* document) {
    remove_from_show_order(document);
    show_order_.push_back(document);
    paint_dirty_ = true;
}

void Context::remove_from_show_order(ElementDocument* document) {
    std::erase(show_order_, document);
    paint_dirty_ = true;
}

bool Context::Update() {
    RenderInterface* render = GetRenderInterface();
    if (!render) return false;
    const Vector2f viewport{float(dimensions_.x), float(dimensions_.y)};
    for (auto& document : documents_) {
        if (!document->dirty_ && !layout_dirty_) continue;
        const bool styles_only = !document->layout_needed_ && !layout_dirty_;
        // When the in-place attempt returns false, some subtrees may already carry new styles; the
        // full restyle and layout then redo the whole document.
        if (!styles_only || !restyle_in_place(*document)) {
            LayoutEngine::restyle(*document, dp_ratio_);
            LayoutEngine::layout(*document, viewport);
        }
        document->dirty_ = false;
        document->layout_needed_ = false;
        // Only this document's roots are dropped, as those of other documents must last until
        // their own turn in the loop.
        std::erase_if(restyle_roots_, [&](const Element* e) { return e->owner_ == document.get(); });
        paint_dirty_ = true;
    }
    // Taken before the flags are cleared, for the hover update at the end.
    const bool laid_out = paint_dirty_ || layout_dirty_;
    layout_dirty_ = false;
    if (paint_dirty_) {
        build_paint_list();
        paint_dirty_ = false;
    }
    for (const PaintEntry& entry : paint_)
        if (!entry.element->geometry_valid_) Painter::generate(*entry.element, *render);
    fonts::upload_pages(*render);
    // What lies under a pointer that stays may have changed.
    if (laid_out && mouse_seen_) update_hover();
    return true;
}

namespace {

// The styles that change how an element is drawn and nothing of its boxes.
bool same_boxes(const ComputedStyle& before, const ComputedStyle& after) {
    // Puts the draw-only members back and compares the whole, so any other member that the
    // comparison covers counts as moving boxes until it is listed here.
    ComputedStyle drawn_as_before = after;
    drawn_as_before.colour = before.colour;
    drawn_as_before.background = before.background;
    drawn_as_before.border_colour = before.border_colour;
    drawn_as_before.cursor = before.cursor;
    drawn_as_before.pointer_events = before.pointer_events;
    return drawn_as_before == before;
}

}  // namespace

// Parent first, then children, then internal parts. restyle_in_place() matches two walks element
// by element and relies on this fixed order.
template <typename Visit>
void Context::visit_tree(Element& element, const Visit& visit) {
    visit(element);
    for (auto& child : element.children_) visit_tree(*child, visit);
    for (auto& part : element.internal_) visit_tree(*part, visit);
}

// Restyles just the changed subtrees, and returns false as soon as a box might have moved, leaving
// the remaining roots to the caller's full pass.
bool Context::restyle_in_place(ElementDocument& document) {
    // Selectors look at an element and its ancestors only, so a change shows
    // in the subtree of the element it was made on. A root inside another
    // root's subtree is styled with it.
    const auto covered = [&](const Element* e) {
        // Starts at the parent, so a root does not count as covering itself.
        for (const Element* p = e->parent_; p; p = p->parent_)
            if (std::find(restyle_roots_.begin(), restyle_roots_.end(), p) != restyle_roots_.end())
                return true;
        return false;
    };
    for (size_t k = 0; k < restyle_roots_.size(); ++k) {
        Element& root = *restyle_roots_[k];
        if (root.owner_ != &document || covered(&root)) continue;
        styles_before_.clear();
        visit_tree(root, [&](Element& e) { styles_before_.emplace_back(&e, e.style_); });
        LayoutEngine::restyle_subtree(root, dp_ratio_);
        // The restyle adds and removes scrollbars only where overflow changed,
        // which moves boxes; the walk meets the same elements otherwise.
        size_t at = 0;
        bool boxes_kept = true;
        visit_tree(root, [&](Element& e) {
            if (!boxes_kept) return;
            if (at >= styles_before_.size() || styles_before_[at].first != &e) {
                boxes_kept = false;
                return;
            }
            const ComputedStyle& before = styles_before_[at++].second;
            if (before == e.style_) return;
            if (same_boxes(before, e.style_)) {
                e.release_geometry();
            } else {
                boxes_kept = false;
            }
        });
        // The count catches elements lost from the end of the walk: with five recorded and four
        // met, no pointer differs, yet at is 4.
        if (!boxes_kept || at != styles_before_.size()) return false;
    }
    return true;
}

// Adds an element and its in-flow descendants to the paint list, and hands positioned children
// back in deferred with the clip they need. An element without layout or with display none hides
// its whole subtree.
void Context::collect_paint(Element* element, int clip, std::vector<std::pair<Element*, int>>& deferred) {
    if (!element->laid_out_ || element->style_.display == Display::None) return;
    paint_.push_back({element, clip});
    int inner = clip;
    if (element->style_.clips() && !element->is_text()) {
        // The element itself is drawn under the outer clip; only its children get the new one.
        // Storing the outer index links nested clips into a chain.
        clips_.push_back({element, clip});
        inner = int(clips_.size()) - 1;
    }
    for (auto& child : element->children_) {
        if (child->style_.positioned()) {
            deferred.emplace_back(child.get(), inner);
        } else {
            collect_paint(child.get(), inner, deferred);
        }
    }
    for (auto& part : element->internal_) {
        if (part->tag_ == "selectbox") {
            overlays_.push_back(part.get());  // an open drop-down lies over everything
        } else {
            // Internal parts take the outer clip, so the one the element sets for its children
            // does not cut them.
            collect_paint(part.get(), clip, deferred);
        }
    }
}

void Context::collect_tree(Element* root) {
    // Positioned boxes are drawn after the flow they sit in, in the order of
    // the tree; each draws its own positioned boxes after itself.
    std::vector<std::pair<Element*, int>> pending{{root, -1}};
    for (size_t next = 0; next < pending.size(); ++next) {
        // Copied rather than referenced, because the insert below may reallocate pending.
        auto [at, clip] = pending[next];
        std::vector<std::pair<Element*, int>> deferred;
        collect_paint(at, clip, deferred);
        // Inserted right after the current entry, not at the end: if the root defers A and B, and
        // A defers C, the order is root, A, C, B.
        pending.insert(pending.begin() + std::ptrdiff_t(next) + 1, deferred.begin(), deferred.end());
    }
}

void Context::build_paint_list() {
    paint_.clear();
    clips_.clear();
    for (ElementDocument* document : show_order_) {
        // Cleared for each document, so a drop-down lies over its own document but under those
        // shown in front of it.
        overlays_.clear();
        collect_tree(document);
        // Walked by index because collecting one overlay may append another. Each starts with clip
        // -1, free of the clips around its owner.
        for (size_t k = 0; k < overlays_.size(); ++k) collect_tree(overlays_[k]);
    }
    clip_rects_.resize(clips_.size());
}

bool Context::Render() {
    RenderInterface* render = GetRenderInterface();
    if (!render) return false;
    if (paint_dirty_ || layout_dirty_) Update();
    update_clip_rects();
    int scissor = -1;
    render->EnableScissorRegion(false);
    for (const PaintEntry& entry : paint_) {
        if (!entry.element || entry.element->geometry_.empty()) continue;
        // The geometry stays as generated at position_, and only the shift to the present place is
        // passed on, so a moved element can reuse it.
        const Vector2f translation =
            entry.element->GetAbsoluteOffset(BoxArea::Border) - entry.element->position_;
        // What lies wholly outside its clip is not drawn at all: long scrolled
        // lists cost only their visible part.
        if (entry.clip >= 0) {
            const Rectanglef& r = clip_rects_[size_t(entry.clip)];
            const Rectanglef& b = entry.element->geometry_bounds_;
            // The bounds need the same translation as the geometry. Touching edges count as
            // outside.
            if (b.p1.x + translation.x <= r.p0.x || b.p0.x + translation.x >= r.p1.x ||
                b.p1.y + translation.y <= r.p0.y || b.p0.y + translation.y >= r.p1.y)
                continue;
        }
        // The scissor changes only when the clip index does; -1 stands for no clip.
        if (entry.clip != scissor) {
            if (entry.clip < 0) {
                render->EnableScissorRegion(false);
            } else {
                const Rectanglef& r = clip_rects_[size_t(entry.clip)];
                const Vector2i p0{int(std::lround(r.p0.x)), int(std::lround(r.p0.y))};
                // Keeps the size from going negative when a clip is empty: corners 10 and 4 become
                // 10 and 10.
                const Vector2i p1{std::max(p0.x, int(std::lround(r.p1.x))),
                                  std::max(p0.y, int(std::lround(r.p1.y)))};
                if (scissor < 0) render->EnableScissorRegion(true);
                render->SetScissorRegion(Rectanglei::FromCorners(p0, p1));
            }
            scissor = entry.clip;
        }
        for (const RenderItem& item : entry.element->geometry_) {
            TextureHandle texture = item.texture;
            // Read from the page at draw time, so a handle the page receives after the geometry
            // was made is still used.
            if (item.glyph_page) texture = static_cast<const GlyphPage*>(item.glyph_page)->texture;
            render->RenderGeometry(item.geometry, translation, texture);
        }
    }
    if (scissor >= 0) render->EnableScissorRegion(false);
    return true;
}

}  // namespace Rml
