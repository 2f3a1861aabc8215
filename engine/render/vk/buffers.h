// The building blocks of every Vulkan allocation of the video output: memory
// type choice, a persistently mapped host buffer that only grows, and a
// device-local 2D image with its view.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

namespace zarn::render::vk {

struct Context;

// The first memory type of the device allowed by type_bits whose flags hold
// all of `required`; -1 when there is none.
int find_memory_type(VkPhysicalDevice physical, uint32_t type_bits, VkMemoryPropertyFlags required);

// A host-visible, host-coherent buffer mapped for its whole life: CPU writes
// need no flush, and GPU writes can be read once the work that made them is
// done.
struct HostBuffer {
    VkDevice device = VK_NULL_HANDLE;  // null until the first ensure
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;
    uint64_t size = 0;  // the size requested at creation

    HostBuffer() = default;
    ~HostBuffer();
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    // A buffer of at least `size` bytes: kept when large enough, otherwise
    // replaced by one of exactly `size`. Size 0 succeeds and changes nothing.
    bool ensure(const Context& context, uint64_t size, VkBufferUsageFlags usage);
    // The caller keeps offset + length within size.
    void write(const void* source, uint64_t length, uint64_t offset);
    void reset();
};

// How far making an image got.
enum class ImageStep { done, image, memory_type, memory, view };

// A 2D image of one level, layer and sample, optimal tiling, in device-local
// memory and the undefined layout, with a 2D view over it.
struct Image {
    VkDevice device = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;

    Image() = default;
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Replaces whatever the image held.
    bool create(const Context& context, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage,
                VkImageAspectFlags aspect);
    void reset();
};

// Makes the three objects of an image as Image::create does, for owners that
// keep them elsewhere and name the failing step in their own words. On failure
// nothing is left made.
ImageStep make_image(const Context& context, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage,
                     VkImageAspectFlags aspect, VkImage& image, VkDeviceMemory& memory, VkImageView& view);
// Releases what make_image made and clears the handles.
void release_image(VkDevice device, VkImage& image, VkDeviceMemory& memory, VkImageView& view);

// A layout change of a colour image's first `levels` mip levels and its one
// layer, with the accesses and stages it orders.
void image_barrier(VkCommandBuffer command_buffer, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                   VkPipelineStageFlags dst_stage, uint32_t levels = 1);

// The depth formats in order of preference: those with a stencil first (the
// renderer needs one for modifier volumes).
inline constexpr VkFormat depth_format_candidates[4] = {
    VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D16_UNORM};
// The first candidate usable as an optimal-tiling depth attachment;
// VK_FORMAT_UNDEFINED when none is.
VkFormat pick_depth_format(VkPhysicalDevice physical);
// The same from the candidates' optimal-tiling features, in their order.
VkFormat pick_depth_format(const VkFormatFeatureFlags (&optimal_features)[4]);
// Whether a depth format has a stencil.
constexpr bool has_stencil(VkFormat format) {
    return format == VK_FORMAT_D16_UNORM_S8_UINT || format == VK_FORMAT_D24_UNORM_S8_UINT ||
           format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

}  // namespace zarn::render::vk
