/*
 * Allocates Vulkan buffers and images together with the memory behind them, and records layout
 * changes for images. Each allocation runs in the same order: create the object, ask what memory
 * it needs, pick a type, allocate and bind, then map the buffer or make the image's view. Failures
 * part-way go through the same release code as normal teardown, which skips null handles. Nothing
 * here waits for the GPU, so work using an object must be finished before it is reset, replaced or
 * destroyed.
 */
#include "engine/render/vk/buffers.h"

#include <cstring>

#include "engine/render/vk/context.h"

namespace zarn::render::vk {

int find_memory_type(VkPhysicalDevice physical, uint32_t type_bits, VkMemoryPropertyFlags required) {
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(physical, &properties);
    for (uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        // Bit i of type_bits stands for memory type i. With type_bits 0b0110, type 0 is passed
        // over whatever its flags, and type 2 is returned if type 1 lacks one of the required
        // flags.
        if ((type_bits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & required) == required) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

HostBuffer::~HostBuffer() {
    reset();
}

bool HostBuffer::ensure(const Context& context, uint64_t wanted, VkBufferUsageFlags usage) {
    if (wanted == 0) return true;
    // After ensure(100), ensure(60) keeps the 100-byte buffer, while ensure(150) makes a new one.
    // A kept buffer retains the usage flags it was created with, and a replaced one loses its
    // contents.
    if (buffer && size >= wanted) return true;
    reset();
    // Stored before anything is created, because reset releases handles only when the device is
    // set.
    device = context.device;

    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = wanted;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(device, buffer, &needs);
    const int type =
        find_memory_type(context.physical_device, needs.memoryTypeBits,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = static_cast<uint32_t>(type);
    // Testing type first matters: -1 cast to an unsigned index names no memory type, and the short
    // circuit keeps it from reaching vkAllocateMemory.
    if (type < 0 || vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        reset();
        return false;
    }
    void* pointer = nullptr;
    if (vkBindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS ||
        vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &pointer) != VK_SUCCESS) {
        reset();
        return false;
    }
    mapped = static_cast<uint8_t*>(pointer);
    // Set last and to the requested size, not the possibly larger needs.size, so a failed attempt
    // leaves size at 0 and the next ensure starts afresh.
    size = wanted;
    return true;
}

void HostBuffer::write(const void* source, uint64_t length, uint64_t offset) {
    // Without a mapping, as after a failed ensure, the write does nothing.
    if (!mapped || length == 0) return;
    std::memcpy(mapped + offset, source, length);
}

void HostBuffer::reset() {
    if (device) {
        // Unmapping needs the memory still allocated, and the buffer goes before the memory it is
        // bound to. The device handle is kept; the cleared handles make a second reset harmless.
        if (mapped) vkUnmapMemory(device, memory);
        if (buffer) vkDestroyBuffer(device, buffer, nullptr);
        if (memory) vkFreeMemory(device, memory, nullptr);
    }
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    mapped = nullptr;
    size = 0;
}

// The three handles must be null on entry: a failure after the image is created passes all of them
// to release_image, which destroys whatever they hold. The returned step names the stage that
// failed, with binding counted as memory.
ImageStep make_image(const Context& context, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage,
                     VkImageAspectFlags aspect, VkImage& image, VkDeviceMemory& memory, VkImageView& view) {
    const VkDevice device = context.device;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {extent.width, extent.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        return ImageStep::image;
    }

    VkMemoryRequirements needs;
    vkGetImageMemoryRequirements(device, image, &needs);
    const int type =
        find_memory_type(context.physical_device, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) {
        release_image(device, image, memory, view);
        return ImageStep::memory_type;
    }
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = static_cast<uint32_t>(type);
    if (vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        release_image(device, image, memory, view);
        return ImageStep::memory;
    }
    if (vkBindImageMemory(device, image, memory, 0) != VK_SUCCESS) {
        release_image(device, image, memory, view);
        return ImageStep::memory;
    }

    VkImageViewCreateInfo view_info{};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    // Base level 0 with one level, then base layer 0 with one layer, matching the image created
    // above.
    view_info.subresourceRange = {aspect, 0, 1, 0, 1};
    if (vkCreateImageView(device, &view_info, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        release_image(device, image, memory, view);
        return ImageStep::view;
    }
    return ImageStep::done;
}

void release_image(VkDevice device, VkImage& image, VkDeviceMemory& memory, VkImageView& view) {
    if (device) {
        // The view refers to the image and the image is bound to the memory, so they are released
        // in that order.
        if (view) vkDestroyImageView(device, view, nullptr);
        if (image) vkDestroyImage(device, image, nullptr);
        if (memory) vkFreeMemory(device, memory, nullptr);
    }
    view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

void image_barrier(VkCommandBuffer command_buffer, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                   VkPipelineStageFlags dst_stage, uint32_t levels) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = src_access;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // Ignoring both families means the barrier transfers no queue ownership.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // Only the colour aspect is covered, so a depth image cannot go through this barrier.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
    vkCmdPipelineBarrier(command_buffer, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

Image::~Image() {
    reset();
}

bool Image::create(const Context& context, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage,
                   VkImageAspectFlags aspect) {
    // The old handles belong to the old device, so they must be released before device is
    // overwritten.
    reset();
    device = context.device;
    return make_image(context, format, extent, usage, aspect, image, memory, view) == ImageStep::done;
}

void Image::reset() {
    release_image(device, image, memory, view);
}

VkFormat pick_depth_format(const VkFormatFeatureFlags (&optimal_features)[4]) {
    for (size_t i = 0; i < 4; ++i) {
        // If only entries 1 and 3 have the depth attachment bit, the result is entry 1,
        // VK_FORMAT_D24_UNORM_S8_UINT.
        if (optimal_features[i] & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
            return depth_format_candidates[i];
    }
    return VK_FORMAT_UNDEFINED;
}

VkFormat pick_depth_format(VkPhysicalDevice physical) {
    VkFormatFeatureFlags features[4];
    for (size_t i = 0; i < 4; ++i) {
        VkFormatProperties properties;
        vkGetPhysicalDeviceFormatProperties(physical, depth_format_candidates[i], &properties);
        // features[i] must describe candidate i, since the other overload maps the index back to a
        // format.
        features[i] = properties.optimalTilingFeatures;
    }
    return pick_depth_format(features);
}

}  // namespace zarn::render::vk
