// Screenshots and frame captures of the live window, written into the current
// folder: the frame on screen as a PPM image and, for a capture, the render's
// parameter words, video memory, the PowerVR registers and a summary, enough
// to draw the frame again offline.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/live/live.h"
#include "engine/host/platform/files.h"
#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/switches.h"

namespace {

constexpr size_t PVR_REGISTER_BYTES = sizeof(zarn::pvr::Core::regs);

std::string numbered(const char* format, uint32_t n) {
    char name[64];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

// One line of the capture summary, at most 160 characters.
template <typename... Args>
std::string text_of(const char* format, Args... args) {
    char line[160];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

// Writes the header and the bytes; true when all of it reached the file.
bool write_ppm_file(const std::string& path, uint32_t width, uint32_t height,
                    const std::vector<uint8_t>& rgb) {
    char header[64];
    const int length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
    std::vector<uint8_t> file(header, header + length);
    file.insert(file.end(), rgb.begin(), rgb.end());
    return zarn::host::platform::write_output_file(path, file.data(), file.size());
}

// One file of a capture; says so on standard error when it cannot be written.
bool write_capture_file(const std::string& path, const void* data, size_t bytes) {
    if (zarn::host::platform::write_output_file(path, data, bytes)) return true;
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

bool write_ppm(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgb(size_t{width} * height * 3);
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        rgb[3 * i] = static_cast<uint8_t>(pixels[i]);
        rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i] >> 16);
    }
    return write_ppm_file(path, width, height, rgb);
}

bool Live::read_presented_image(const std::string& path) {
    if (screenshot_presented) {
        std::vector<uint8_t> rgb;
        uint32_t width = 0;
        uint32_t height = 0;
        if (!window.read_presented(rgb, width, height) || rgb.size() != size_t{width} * height * 3) {
            std::fprintf(stderr, "could not read the presented image back\n");
            return false;
        }
        return write_ppm_file(path, width, height, rgb);
    }
    size_t available = 0;
    const uint32_t* pixels = frame_pixels(available);
    // A failed read-back, or fewer pixels than the frame's size: no picture.
    if (!pixels || available < size_t{shown.width} * shown.height) return false;
    return write_ppm(path, pixels, shown.width, shown.height);
}

void Live::write_screenshot() {
    const uint32_t n = screenshot_count++;
    const auto report = [this](const std::string& name, bool written) {
        if (written) {
            std::printf("wrote %s: presented frame %llu, guest frame %llu\n", name.c_str(),
                        static_cast<unsigned long long>(presented),
                        static_cast<unsigned long long>(guest_frame));
        } else {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
        }
    };
    const std::string name = numbered("screenshot-%03u.ppm", n);
    report(name, read_presented_image(name));
    if (!interpolate || blends_drawn == 0 || !zarn::switches::shot_interp()) return;
    if (const uint8_t* blend = blend_target.pixels()) {
        const std::string interp = numbered("screenshot-%03u-interp.ppm", n);
        report(interp, write_ppm(interp, reinterpret_cast<const uint32_t*>(blend), blend_target.width,
                                 blend_target.height));
    }
}

void Live::write_capture() {
    const std::string base = numbered("capture-%03u", capture_count++);
    bool whole = true;
    const std::string image = base + ".ppm";
    if (!read_presented_image(image)) {
        std::fprintf(stderr, "cannot write %s\n", image.c_str());
        whole = false;
    }
    // write_capture_file names each file it cannot write.
    if (!last_words.empty())
        whole &= write_capture_file(base + ".ta", last_words.data(), last_words.size() * sizeof(uint32_t));
    whole &= write_capture_file(base + ".vram", memory->vram.get(), zarn::mem::VRAM_SIZE);
    whole &= write_capture_file(base + ".vram.regs", pvr->regs, PVR_REGISTER_BYTES);

    const zarn::render::vk::TextureCache& cache = renderer.texture_cache;
    const std::string summary =
        text_of("guest frame %llu, presented frame %llu\n", static_cast<unsigned long long>(guest_frame),
                static_cast<unsigned long long>(presented)) +
        text_of("renders %llu, backgrounds %llu, written back %llu\n",
                static_cast<unsigned long long>(renders_drawn), static_cast<unsigned long long>(backgrounds),
                static_cast<unsigned long long>(written_back)) +
        text_of("textures: %u decoded, %u failed, %u overwritten\n", cache.decoded, cache.failed,
                cache.overwritten) +
        "display: " + zarn::pvr::describe_framebuffer(shown) + "\n" +
        "source: " + (showing_render ? "the renderer" : "video memory") + "\n" +
        text_of("parameter words: %zu\n", last_words.size());
    whole &= write_capture_file(base + ".txt", summary.data(), summary.size());
    // The message names a .ta file also when no render has come yet.
    if (whole) {
        std::printf("captured %s.{ppm,ta,vram,vram.regs,txt} at guest frame %llu\n", base.c_str(),
                    static_cast<unsigned long long>(guest_frame));
    }
}
