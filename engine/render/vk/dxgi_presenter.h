// Shows the window's frames with a DXGI flip-model swapchain instead of
// Vulkan's (Windows only). Vulkan renders into one of two
// textures that Direct3D 11 shares with it through NT handles and keyed
// mutexes; present takes the texture on the Direct3D side, copies it into the
// back buffer and presents, skipping frames in vsync mode when too many
// presents already wait for the display. Elsewhere create answers null.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The native window handle's type: HWND is a pointer to it on Windows.
struct HWND__;

namespace zarn::render::vk {

struct Context;

class DxgiPresenter {
public:
    // One texture shared by both sides. The presenter owns all of it, the
    // handle included.
    struct SharedImage;
    // The Direct3D objects, the shared images, the keyed-mutex records and the
    // present policy.
    struct State;

    std::unique_ptr<State> state;
    std::vector<VkImage> images;  // the shared images' Vulkan side, in index order; empty until resize

    DxgiPresenter();
    // Prints the statistics line when anything was presented, then releases
    // everything.
    ~DxgiPresenter();
    DxgiPresenter(const DxgiPresenter&) = delete;
    DxgiPresenter& operator=(const DxgiPresenter&) = delete;

    // Null with `error` set on failure. There are no shared images until
    // resize.
    static std::unique_ptr<DxgiPresenter> create(Context& context, HWND__* hwnd, std::string& error);
    // Gives the swapchain's buffers the new size and two fresh shared images.
    bool resize(uint32_t width, uint32_t height, std::string& error);
    // Presents shared image `index` in a DxgiPresentPolicy mode. False when
    // the image was not handed over in time or the present failed: the
    // window then rebuilds its swapchain.
    bool present(uint32_t index, int mode);
    void release_images();
    // The VkWin32KeyedMutexAcquireReleaseInfoKHR to chain to a submit that
    // renders into image `index` (takes key 0, leaves key 1 for Direct3D), or
    // that only reads it (takes and leaves key 0); null for an index of 2 or
    // more.
    const void* render_sync(uint32_t index) const;
    const void* read_sync(uint32_t index) const;
    std::string name() const;
    // Presents allowed to be pending; 0 without a state.
    int queue_depth() const;
};

}  // namespace zarn::render::vk
