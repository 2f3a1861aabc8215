// Modifier volumes through the stencil buffer. A volume's faces nearer than
// the surface behind them are counted into a stencil bit; a closing volume
// folds its group's count into the shaded region (inside or outside the
// group), and one covering quad darkens the shaded pixels whose surface
// accepts volumes.
#include "engine/render/vk/context.h"
#include "engine/render/vk/renderer.h"
#include "engine/switches.h"

namespace zarn::render::vk {

namespace {

// Volume instructions, isp bits 29-31 of a volume's first triangle.
constexpr uint32_t VOLUME_ORDINARY = 0;
constexpr uint32_t VOLUME_INSIDE_LAST = 1;
constexpr uint32_t VOLUME_OUTSIDE_LAST = 2;

constexpr uint32_t PASS_TOGGLE = 0;
constexpr uint32_t PASS_SET = 1;
constexpr uint32_t PASS_INSIDE = 2;
constexpr uint32_t PASS_OUTSIDE = 3;
constexpr uint32_t PASS_SHADE = 4;

}  // namespace

void Renderer::draw_modvols(VkCommandBuffer cb, const pvr::DisplayList& list, const FrameParams& frame,
                            VkBuffer geometry_vertices) {
    if (!modvols_enabled || list.modvols.empty() || switches::no_modvol() || !context) return;
    modvol_triangles.clear();
    for (const pvr::ModvolTriangle& t : list.modvols) {
        if (!t.translucent) modvol_triangles.push_back(t);
    }
    if (modvol_triangles.empty()) return;

    const size_t n = modvol_triangles.size();
    modvol_vertices.resize(n * 9 + 18);
    float* out = modvol_vertices.data();
    for (const pvr::ModvolTriangle& t : modvol_triangles) {
        for (int k = 0; k < 3; ++k) {
            *out++ = t.x[k];
            *out++ = t.y[k];
            *out++ = t.z[k];
        }
    }
    // The quad over the frame's rectangle, as two triangles.
    const float x0 = frame.x, y0 = frame.y, x1 = frame.x + frame.width, y1 = frame.y + frame.height;
    const float quad[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& corner : quad) {
        *out++ = corner[0];
        *out++ = corner[1];
        *out++ = 1.0f;
    }

    if (!fill_ring(cb, modvol_buffers, modvol_ring, modvol_vertices)) return;

    GeometryPush push = frame_push(frame);
    push.alpha_ref = 1.0f - frame.shadow_scale;
    vkCmdPushConstants(cb, pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof push, &push);

    VkPipeline bound = VK_NULL_HANDLE;
    const auto draw = [&](uint32_t pass, uint32_t cull, size_t first_triangle, size_t triangles) {
        const VkPipeline p = modvol_pipeline(pass, cull);
        if (!p) return;
        if (p != bound) vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        bound = p;
        vkCmdDraw(cb, static_cast<uint32_t>(3 * triangles), 1, static_cast<uint32_t>(3 * first_triangle), 0);
    };

    bool group_open = false;
    size_t group_first = 0;
    for (size_t i = 0; i < n;) {
        const pvr::ModvolTriangle& head = modvol_triangles[i];
        size_t j = i + 1;
        while (j < n && modvol_triangles[j].volume == head.volume) ++j;
        const uint32_t instruction = head.isp >> ISP_DEPTH_COMPARE_SHIFT;
        const uint32_t cull = (head.isp >> ISP_CULL_SHIFT) & 3;
        // A closing volume without the second-volume bit marks its faces
        // instead of counting them.
        const uint32_t pass =
            instruction != VOLUME_ORDINARY && head.volume_flag == 0 ? PASS_SET : PASS_TOGGLE;
        draw(pass, cull, i, j - i);
        if (!group_open) {
            group_open = true;
            group_first = i;
        }
        if (instruction == VOLUME_INSIDE_LAST || instruction == VOLUME_OUTSIDE_LAST) {
            draw(instruction == VOLUME_INSIDE_LAST ? PASS_INSIDE : PASS_OUTSIDE, cull, group_first,
                 j - group_first);
            group_open = false;
        }
        i = j;
    }
    draw(PASS_SHADE, 0, n, 2);

    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &geometry_vertices, &zero);
}

}  // namespace zarn::render::vk
