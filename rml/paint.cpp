// Turns laid-out elements into geometry: backgrounds and borders as solid
// quads, text as quads on the glyph pages, images as one textured quad.
#include <algorithm>
#include <cmath>

#include "rml/font.h"
#include "rml/layout.h"

namespace Rml {

namespace {

// Collects quads that share one texture or glyph page, so that they reach the renderer as a single
// compiled geometry.
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<int> indices;

    void quad(Rectanglef r, ColourbPremultiplied colour, Rectanglef uv = {}) {
        // An empty or inverted rectangle adds nothing, so a mesh made only of such quads stays
        // empty and compile skips it.
        if (r.Width() <= 0 || r.Height() <= 0) return;
        const int base = int(vertices.size());
        vertices.push_back({r.p0, colour, uv.p0});
        vertices.push_back({{r.p1.x, r.p0.y}, colour, {uv.p1.x, uv.p0.y}});
        vertices.push_back({r.p1, colour, uv.p1});
        vertices.push_back({{r.p0.x, r.p1.y}, colour, {uv.p0.x, uv.p1.y}});
        // Corners run from top left by way of top right, so the triangles 0-1-2 and 0-2-3 share
        // the diagonal. A second quad has base 4 and gets 4, 5, 6, 4, 6, 7.
        for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(base + k);
    }

    // Compiles the mesh and widens bounds (empty while out is) to take in its vertices.
    void compile(RenderInterface& render, std::vector<RenderItem>& out, Rectanglef& bounds,
                 TextureHandle texture = 0, const void* page = nullptr) {
        if (indices.empty()) return;
        if (out.empty()) bounds = {vertices.front().position, vertices.front().position};
        for (const Vertex& v : vertices) {
            bounds.p0 = {std::min(bounds.p0.x, v.position.x), std::min(bounds.p0.y, v.position.y)};
            bounds.p1 = {std::max(bounds.p1.x, v.position.x), std::max(bounds.p1.y, v.position.y)};
        }
        out.push_back({render.CompileGeometry(vertices, indices), texture, page});
    }
};

// Border widths are ordered top, right, bottom, left. The background fills only the padding box,
// so it does not show through a translucent border.
void box_quads(Mesh& mesh, Rectanglef border_box, const Box& box, const ComputedStyle& s) {
    const float* b = box.border;
    const Rectanglef padding{{border_box.p0.x + b[3], border_box.p0.y + b[0]},
                             {border_box.p1.x - b[1], border_box.p1.y - b[2]}};
    if (s.background.alpha > 0) mesh.quad(padding, s.background.ToPremultiplied());
    // Top and bottom take the corners, left and right only the height between them. With no
    // overlap, a translucent border is not blended twice at the corners.
    const Rectanglef sides[4] = {
        {border_box.p0, {border_box.p1.x, padding.p0.y}},
        {{padding.p1.x, padding.p0.y}, {border_box.p1.x, padding.p1.y}},
        {{border_box.p0.x, padding.p1.y}, border_box.p1},
        {{border_box.p0.x, padding.p0.y}, {padding.p0.x, padding.p1.y}},
    };
    for (int side = 0; side < 4; ++side)
        if (b[side] > 0 && s.border_colour[size_t(side)].alpha > 0)
            mesh.quad(sides[side], s.border_colour[size_t(side)].ToPremultiplied());
}

}  // namespace

void Painter::generate(Element& e, RenderInterface& render) {
    // The handles have to be released before clear drops them. The empty list also makes compile
    // start the bounds afresh.
    for (auto& item : e.geometry_) render.ReleaseGeometry(item.geometry);
    e.geometry_.clear();
    // Set ahead of the early returns, so text with no font or no visible colour counts as done
    // too.
    e.geometry_valid_ = true;
    const ComputedStyle& s = e.style_;
    if (e.is_text()) {
        FontFaceHandle* font = s.font;
        if (!font || s.colour.alpha == 0) return;
        const ColourbPremultiplied colour = s.colour.ToPremultiplied();
        // One mesh per glyph page the text uses.
        std::vector<std::pair<const GlyphPage*, Mesh>> meshes;
        for (const TextRun& run : e.runs_) {
            float pen = run.origin.x;
            const float baseline = std::round(run.origin.y);
            // The loop has no increment of its own: next_code_point moves i past the bytes it
            // reads.
            for (size_t i = 0; i < run.text.size();) {
                const Glyph& g = font->glyph(next_code_point(run.text, i));
                if (g.page && g.width > 0) {
                    Mesh* mesh = nullptr;
                    for (auto& [page, m] : meshes)
                        if (page == g.page) mesh = &m;
                    // Adding a mesh may move the others, so the pointer is looked up again for
                    // each glyph.
                    if (!mesh) mesh = &meshes.emplace_back(g.page, Mesh{}).second;
                    // Only the drawn place is rounded, never the pen. With advances of 7.4 the
                    // glyphs land at 0, 7 and 15; a rounded pen would drift to 14.
                    const float x = std::round(pen) + float(g.left), y = baseline - float(g.top);
                    const float pw = float(g.page->width), ph = float(g.page->height);
                    mesh->quad({{x, y}, {x + float(g.width), y + float(g.height)}}, colour,
                               {{float(g.page_x) / pw, float(g.page_y) / ph},
                                {float(g.page_x + g.width) / pw, float(g.page_y + g.height) / ph}});
                }
                // Glyphs without a picture still move the pen.
                pen += g.advance;
            }
        }
        for (auto& [page, mesh] : meshes) mesh.compile(render, e.geometry_, e.geometry_bounds_, 0, page);
        return;
    }
    Mesh mesh;
    // An inline element broken over lines gets a full set of borders and background for each
    // fragment.
    if (s.display == Display::Inline && !e.fragments_.empty()) {
        for (const Rectanglef& f : e.fragments_) box_quads(mesh, f, e.box_, s);
    } else {
        box_quads(mesh, Rectanglef::FromPositionSize(e.position_, e.box_.GetSize(BoxArea::Border)), e.box_,
                  s);
    }
    mesh.compile(render, e.geometry_, e.geometry_bounds_);
    if (e.GetTagName() == "img" && e.texture_) {
        Mesh image;
        const Vector2f at = e.position_ + e.box_.GetPosition(BoxArea::Content);
        // The uv range 0 to 1 stretches the whole texture over the content box.
        image.quad(Rectanglef::FromPositionSize(at, e.box_.content), {255, 255, 255, 255}, {{0, 0}, {1, 1}});
        image.compile(render, e.geometry_, e.geometry_bounds_, e.texture_);
    }
}

}  // namespace Rml
