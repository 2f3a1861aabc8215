// What the live window says at the end of a run.
#include <cstdio>

#include "driver/live/live.h"

namespace {

using ull = unsigned long long;

}  // namespace

// Reads the counters gathered during the run and changes none of them. Counters printed with %llu
// are cast to ull because printf requires exactly that type, whatever integer type the field has;
// a new counter needs the same cast.
void write_live_summary(const Live& live) {
    const zarn::render::vk::TextureCache& cache = live.renderer.texture_cache;
    std::printf(
        "window: %llu frames drawn (%llu with a background plane), %llu presented (%llu decoded from video "
        "memory), %llu written back; textures %u decoded, %u failed, %u overwritten by a render, %llu "
        "palette changes\n",
        static_cast<ull>(live.renders_drawn), static_cast<ull>(live.backgrounds),
        static_cast<ull>(live.presented), static_cast<ull>(live.vram_frames),
        static_cast<ull>(live.written_back), cache.decoded, cache.failed, cache.overwritten,
        static_cast<ull>(live.palette_changes));
    const zarn::render::vk::TexturePack& pack = cache.pack;
    // Either condition is enough, so a run that only dumps textures, with no pack loaded, still
    // gets its hashing and writing times.
    if (!pack.files.empty() || !pack.dump_dir.empty()) {
        std::printf(
            "textures: %llu hashed (%.1f ms), %u replaced from the pack (%u failed to load, %.1f ms "
            "loading), %u dumped (%.1f ms writing)\n",
            static_cast<ull>(pack.hashed), pack.hash_ms, pack.replaced, pack.failed, pack.load_ms,
            pack.dumped, pack.dump_ms);
    }
    if (live.interpolate) {
        // The share of vertices that found a partner: 450 paired out of 600 considered prints
        // 75.0%. With none considered it is 0.0 instead of a division by zero.
        const double paired = live.vertices_considered == 0
                                  ? 0.0
                                  : static_cast<double>(live.vertices_paired) * 100.0 /
                                        static_cast<double>(live.vertices_considered);
        // Interpolation runs at every render, blended or not.
        const double per_blend = live.blends_drawn == 0 || live.renders_drawn == 0
                                     ? 0.0
                                     : live.blend_ms / static_cast<double>(live.renders_drawn);
        std::printf(
            "interpolation: %llu blended frames drawn, %llu presented, %llu camera cuts; %.1f%% of vertices "
            "paired, %llu strips not blended (implausible jump); %.2f ms per blend\n",
            static_cast<ull>(live.blends_drawn), static_cast<ull>(live.blends_presented),
            static_cast<ull>(live.camera_cuts), paired, static_cast<ull>(live.strips_not_blended), per_blend);
    }
    write_pacing_report(live.pacing);
    write_display_sync_report(live.sync);
    // Printed whether or not a pack was used. The times are kept in nanoseconds, so 2,500,000
    // prints as 2.5 ms.
    std::printf(
        "textures: %u decoded in %.1f ms, uploads recorded in %.1f ms, %llu dropped because the guest "
        "rewrote them\n",
        cache.decoded, static_cast<double>(cache.decode_ns) * 1e-6,
        static_cast<double>(cache.upload_ns) * 1e-6, static_cast<ull>(live.textures_dropped));
    // Without a frame there is nothing in live.shown worth describing, so the line is left out.
    if (live.have_frame)
        std::printf("window: last shown %s\n", zarn::pvr::describe_framebuffer(live.shown).c_str());
}
