// Host buffers, images, memory types and the depth format on lavapipe.
#include "engine/render/vk/buffers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vk_test.h"

namespace zarn::render::vk {
namespace {

using test::VulkanTest;

// The size recorded is the size requested, without rounding up or doubling. A caller that grows a
// buffer in small steps therefore gets a new allocation at each step, and pointers or handles
// taken earlier must be fetched again.
TEST_F(VulkanTest, HostBufferOnlyGrowsAndToExactlyTheSizeAsked) {
    HostBuffer b;
    // A request for zero bytes succeeds without creating anything, so success does not mean there
    // is a buffer to use.
    EXPECT_TRUE(b.ensure(context, 0, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(b.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(b.device, VK_NULL_HANDLE);

    ASSERT_TRUE(b.ensure(context, 1000, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(b.size, 1000u);
    EXPECT_EQ(b.device, context.device);
    ASSERT_NE(b.mapped, nullptr);
    // Kept with the handle to show that a smaller request leaves both the buffer and its mapping
    // in place.
    uint8_t* const first_mapping = b.mapped;
    const VkBuffer first = b.buffer;

    ASSERT_TRUE(b.ensure(context, 10, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(b.buffer, first);
    EXPECT_EQ(b.mapped, first_mapping);
    EXPECT_EQ(b.size, 1000u);

    ASSERT_TRUE(b.ensure(context, 1001, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(b.size, 1001u);
    // Asks the driver, and not the wrapper, how much memory the buffer needs. A result of at least
    // 1001 shows that the Vulkan buffer itself was made larger and not just the recorded size.
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(context.device, b.buffer, &needs);
    EXPECT_GE(needs.size, 1001u);

    b.reset();
    EXPECT_EQ(b.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(b.memory, VK_NULL_HANDLE);
    EXPECT_EQ(b.mapped, nullptr);
    EXPECT_EQ(b.size, 0u);
}

TEST_F(VulkanTest, HostBufferWritesReachTheGpuAndItsWritesComeBack) {
    HostBuffer source, dest;
    ASSERT_TRUE(source.ensure(context, 64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    ASSERT_TRUE(dest.ensure(context, 64, VK_BUFFER_USAGE_TRANSFER_DST_BIT));
    uint8_t bytes[64];
    // For i from 0 to 63 this gives no zero and no repeated value, so a copied byte cannot be
    // mistaken for the cleared background or for a byte from another position.
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    std::memset(source.mapped, 0, 64);
    // The arguments are data, size and offset: 40 bytes land at positions 8 to 47. Starting from
    // bytes + 8 makes position i hold bytes[i], which keeps the final comparison simple.
    source.write(bytes + 8, 40, 8);
    // Nothing to write: no copy, whatever the pointer.
    source.write(nullptr, 0, 0);
    // A write to a buffer that was never allocated must do nothing, as there is no mapping to copy
    // into.
    HostBuffer unmapped;
    unmapped.write(bytes, 64, 0);

    VkCommandBuffer cb = begin_commands();
    VkBufferCopy region{0, 0, 64};
    vkCmdCopyBuffer(cb, source.buffer, dest.buffer, 1, &region);
    // Makes the copy's result visible to reads by the CPU. Waiting for the commands to finish is
    // not enough by itself under Vulkan's memory rules.
    VkMemoryBarrier host{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                         VK_ACCESS_HOST_READ_BIT};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0,
                         nullptr, 0, nullptr);
    finish_commands(cb);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(dest.mapped[i], i >= 8 && i < 48 ? bytes[i] : 0) << i;
    }
}

TEST_F(VulkanTest, FindMemoryTypeTakesTheFirstAllowedTypeWithAllFlags) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(context.physical_device, &memory);
    // Sets one bit for each memory type: three types give binary 111.
    const uint32_t all = (1u << memory.memoryTypeCount) - 1;
    const VkMemoryPropertyFlags host =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (VkMemoryPropertyFlags wanted :
         {VkMemoryPropertyFlags{0}, host, VkMemoryPropertyFlags{VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT}}) {
        // Tries all types, all but the first, and none. Dropping type 0 shows that the mask is
        // respected even where that type has the right flags.
        for (uint32_t bits : {all, all & ~1u, 0u}) {
            int expected = -1;
            for (uint32_t i = 0; i < memory.memoryTypeCount && expected < 0; ++i) {
                // A type qualifies when its bit is set and it has at least the wanted flags; extra
                // flags do no harm. With no flags wanted, the first allowed type is taken.
                if ((bits >> i & 1) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
                    expected = static_cast<int>(i);
                }
            }
            EXPECT_EQ(find_memory_type(context.physical_device, bits, wanted), expected)
                << wanted << " " << bits;
        }
    }
    // Vulkan guarantees a type that is both host visible and coherent, so this holds on any
    // device.
    EXPECT_GE(find_memory_type(context.physical_device, all, host), 0);
    EXPECT_EQ(find_memory_type(context.physical_device, 0, 0), -1);
}

TEST(VulkanBuffers, DepthFormatIsTheFirstUsableCandidate) {
    constexpr VkFormatFeatureFlags depth = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    constexpr VkFormatFeatureFlags sampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    // Each array gives the features of the four candidates in order of preference, starting with
    // D32 with stencil, D24 with stencil, then plain D32. Being usable as a depth attachment is
    // what counts; sampling alone does not qualify. Passing the features in lets this run without
    // a device.
    const VkFormatFeatureFlags all[4] = {depth, depth, depth, depth};
    const VkFormatFeatureFlags only_d32[4] = {sampled, 0, depth | sampled, 0};
    const VkFormatFeatureFlags d24_d16[4] = {0, depth, 0, depth};
    const VkFormatFeatureFlags none[4] = {sampled, sampled, 0, 0};
    EXPECT_EQ(pick_depth_format(all), VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(pick_depth_format(only_d32), VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(pick_depth_format(d24_d16), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(pick_depth_format(none), VK_FORMAT_UNDEFINED);
}

TEST_F(VulkanTest, ImagesAreMadeReplacedAndReleased) {
    const VkFormat depth = pick_depth_format(context.physical_device);
    EXPECT_NE(depth, VK_FORMAT_UNDEFINED);

    // The same object is created twice without a reset in between, so create has to cope with an
    // image that already exists.
    Image image;
    ASSERT_TRUE(image.create(context, VK_FORMAT_R8G8B8A8_UNORM, {64, 32},
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                             VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(image.device, context.device);
    EXPECT_NE(image.image, VK_NULL_HANDLE);
    EXPECT_NE(image.memory, VK_NULL_HANDLE);
    EXPECT_NE(image.view, VK_NULL_HANDLE);

    // A depth format without stencil takes a view of the depth aspect alone.
    ASSERT_TRUE(image.create(context, VK_FORMAT_D32_SFLOAT, {640, 480},
                             VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT));
    // So does a combined format used for its depth.
    Image combined;
    ASSERT_TRUE(combined.create(context, depth, {640, 480}, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                VK_IMAGE_ASPECT_DEPTH_BIT));

    image.reset();
    EXPECT_EQ(image.image, VK_NULL_HANDLE);
    EXPECT_EQ(image.memory, VK_NULL_HANDLE);
    EXPECT_EQ(image.view, VK_NULL_HANDLE);
    // A second reset on an already empty image must be harmless.
    image.reset();
}

}  // namespace
}  // namespace zarn::render::vk
