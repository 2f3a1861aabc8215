// The Vulkan context on lavapipe, and the choices it makes from what a system
// offers (instance extensions and layers, device scores, device extensions).
#include "engine/render/vk/context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vk_test.h"

namespace zarn::render::vk {
namespace {

using test::VulkanTest;

// What a system offers, named: extensions or layers.
template <typename Properties, size_t N>
std::vector<Properties> offered(std::initializer_list<const char*> names, char (Properties::*name)[N]) {
    std::vector<Properties> list;
    for (const char* n : names) {
        // The zeroed struct and the limit of N - 1 go together: strncpy adds no terminator to a
        // name that fills its limit, so the last byte has to be zero beforehand. A longer name
        // would be cut short, not overrun the array.
        Properties p{};
        std::strncpy(p.*name, n, N - 1);
        list.push_back(p);
    }
    return list;
}
std::vector<VkExtensionProperties> extensions(std::initializer_list<const char*> names) {
    return offered(names, &VkExtensionProperties::extensionName);
}
std::vector<VkLayerProperties> layers(std::initializer_list<const char*> names) {
    return offered(names, &VkLayerProperties::layerName);
}

// Vectors of const char* would compare addresses; as strings the names compare by content, and
// still in order, so the plan tests below also fix the order of the lists.
std::vector<std::string> strings(const std::vector<const char*>& names) {
    return {names.begin(), names.end()};
}

TEST_F(VulkanTest, HeadlessContextChoosesLavapipeByItsScore) {
    EXPECT_NE(context.device_name.find("llvmpipe"), std::string::npos) << context.device_name;
    EXPECT_NE(context.debug_messenger, VK_NULL_HANDLE);
    EXPECT_NE(context.queue, VK_NULL_HANDLE);
    // False here because the Win32 pair of device extensions, which plan_device_extensions takes
    // only together, is not to be had from lavapipe.
    EXPECT_FALSE(context.win32_keyed_mutex);

    // The choice is the first of the highest scores among what the system
    // enumerates; lavapipe is a CPU device with fragment stores: 4.
    uint32_t count = 0;
    // The first call, with a null array, only asks for the count; the second fills a vector of
    // that size. The queue families below are read the same way.
    vkEnumeratePhysicalDevices(context.instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(context.instance, &count, devices.data());
    std::vector<int> scores;
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties p;
        VkPhysicalDeviceFeatures f;
        vkGetPhysicalDeviceProperties(d, &p);
        vkGetPhysicalDeviceFeatures(d, &f);
        scores.push_back(device_score(p, f));
    }
    // This has to stop the test before the indexing below: best_device returns 0 for an empty list
    // too, and devices[0] would then be out of range.
    ASSERT_FALSE(devices.empty());
    const size_t best = best_device(scores);
    EXPECT_EQ(devices[best], context.physical_device);
    EXPECT_EQ(scores[best], 4);

    VkPhysicalDeviceProperties chosen;
    vkGetPhysicalDeviceProperties(context.physical_device, &chosen);
    EXPECT_EQ(context.max_image_dimension_2d, chosen.limits.maxImageDimension2D);
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(context.physical_device, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(context.physical_device, &families, props.data());
    // An assertion rather than an expectation, because the index is used on props right after.
    ASSERT_LT(context.queue_family, families);
    EXPECT_TRUE(props[context.queue_family].queueFlags & VK_QUEUE_GRAPHICS_BIT);
    // No earlier family may offer graphics, so the context must have taken the first one that
    // does, not just one that works.
    for (uint32_t i = 0; i < context.queue_family; ++i)
        EXPECT_FALSE(props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT);
}

TEST_F(VulkanTest, WithoutTheSurfaceExtensionTheSwapchainExtensionIsReported) {
    // The instance is created with no extensions from the caller, while the device asks for
    // VK_KHR_swapchain, which depends on VK_KHR_surface. The validation layer reports the gap, yet
    // creation is still expected to succeed and to leave a messenger.
    expected_messages = {
        "Missing extension required by the device extension VK_KHR_swapchain: VK_KHR_surface"};
    Context bare;
    EXPECT_TRUE(bare.create_instance({}, true)) << bare.error;
    EXPECT_NE(bare.debug_messenger, VK_NULL_HANDLE);
    bare.destroy();
}

TEST_F(VulkanTest, WithoutValidationThereIsNoMessenger) {
    Context plain;
    ASSERT_TRUE(plain.create_instance(test::headless_extensions, false)) << plain.error;
    EXPECT_EQ(plain.debug_messenger, VK_NULL_HANDLE);
    // One call to create_instance goes all the way to a logical device, and turning validation off
    // must leave out only the messenger, not that.
    EXPECT_NE(plain.device, VK_NULL_HANDLE);
}

TEST(VulkanContext, DestroyOfAnEmptyContextDoesNothingAndCanRepeat) {
    Context c;
    c.destroy();
    c.destroy();
    EXPECT_EQ(c.instance, VK_NULL_HANDLE);
    EXPECT_EQ(c.device, VK_NULL_HANDLE);
    EXPECT_TRUE(c.error.empty());
}

TEST_F(VulkanTest, DestroyClearsEveryHandleAndRepeatsHarmlessly) {
    Context c;
    ASSERT_TRUE(c.create_instance(test::headless_extensions, true)) << c.error;
    // Vulkan forbids destroying a handle twice, so every handle checked here has to be null before
    // destroy runs again at the end.
    c.destroy();
    EXPECT_EQ(c.instance, VK_NULL_HANDLE);
    EXPECT_EQ(c.physical_device, VK_NULL_HANDLE);
    EXPECT_EQ(c.device, VK_NULL_HANDLE);
    EXPECT_EQ(c.queue, VK_NULL_HANDLE);
    EXPECT_EQ(c.debug_messenger, VK_NULL_HANDLE);
    c.destroy();
}

TEST(VulkanContext, InstancePlanFollowsWhatIsOffered) {
    const std::vector<const char*> window{"VK_KHR_surface", "VK_KHR_xlib_surface"};
    // The offered extensions, the layers and the validation switch are the input; the last three
    // fields are the plan expected from them. The text in the first field names the row when it
    // fails.
    struct Case {
        const char* what;
        std::vector<VkExtensionProperties> offered;
        std::vector<VkLayerProperties> layers;
        bool validation;
        std::vector<std::string> extensions;
        std::vector<std::string> enabled_layers;
        VkInstanceCreateFlags flags;
    };
    // The window's extensions come first and stay even when not offered: VK_KHR_xlib_surface is in
    // no row's offer but in every result. Portability enumeration follows if offered, and sets
    // flag bit 1. VK_EXT_debug_utils comes last, and needs both the offer and validation switched
    // on, so the second row leaves it out. The validation layer needs debug utils as well: alone,
    // in the third row, it is not enabled. The last row offers the two extensions in the opposite
    // order to show that the plan's order is its own.
    const Case cases[] = {
        {"nothing extra",
         extensions({"VK_KHR_surface"}),
         layers({}),
         false,
         {"VK_KHR_surface", "VK_KHR_xlib_surface"},
         {},
         0},
        {"portability enumeration appended with its flag",
         extensions({"VK_KHR_portability_enumeration", "VK_EXT_debug_utils"}),
         layers({"VK_LAYER_KHRONOS_validation"}),
         false,
         {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_portability_enumeration"},
         {},
         1},
        {"validation without debug utils enables nothing",
         extensions({}),
         layers({"VK_LAYER_KHRONOS_validation"}),
         true,
         {"VK_KHR_surface", "VK_KHR_xlib_surface"},
         {},
         0},
        {"debug utils without the layer",
         extensions({"VK_EXT_debug_utils"}),
         layers({"VK_LAYER_OTHER"}),
         true,
         {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_EXT_debug_utils"},
         {},
         0},
        {"validation with both",
         extensions({"VK_EXT_debug_utils", "VK_KHR_portability_enumeration"}),
         layers({"VK_LAYER_OTHER", "VK_LAYER_KHRONOS_validation"}),
         true,
         {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_portability_enumeration", "VK_EXT_debug_utils"},
         {"VK_LAYER_KHRONOS_validation"},
         1},
    };
    for (const Case& c : cases) {
        const InstancePlan plan = plan_instance(window, c.offered, c.layers, c.validation);
        EXPECT_EQ(strings(plan.extensions), c.extensions) << c.what;
        EXPECT_EQ(strings(plan.layers), c.enabled_layers) << c.what;
        EXPECT_EQ(plan.flags, c.flags) << c.what;
    }
}

TEST(VulkanContext, ScoresPreferFragmentStoresOverTheKindOfDevice) {
    struct Case {
        VkPhysicalDeviceType type;
        bool stores;
        int score;
    };
    // The scores are sums: fragment stores count 4, a discrete GPU 2, an integrated one 1, any
    // other kind 0. A discrete GPU with stores gets 4 + 2 = 6, and without them 2, which is below
    // the 4 of a CPU device that has them.
    const Case cases[] = {
        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, true, 6},  {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, true, 5},
        {VK_PHYSICAL_DEVICE_TYPE_CPU, true, 4},           {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, true, 4},
        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false, 2}, {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, false, 1},
        {VK_PHYSICAL_DEVICE_TYPE_OTHER, false, 0},
    };
    for (const Case& c : cases) {
        // Everything but the two members set below stays zero, so the score can depend on nothing
        // else.
        VkPhysicalDeviceProperties p{};
        VkPhysicalDeviceFeatures f{};
        p.deviceType = c.type;
        f.fragmentStoresAndAtomics = c.stores;
        EXPECT_EQ(device_score(p, f), c.score) << c.type << " " << c.stores;
    }
    // A discrete GPU without fragment stores (2) loses to an integrated one
    // with them (5); among equal scores the first enumerated wins.
    EXPECT_EQ(best_device({2, 5}), 1u);
    // Index 1, not 2: a later device has to score strictly higher to replace an earlier one.
    EXPECT_EQ(best_device({4, 6, 6}), 1u);
    EXPECT_EQ(best_device({5, 5}), 0u);
    // With no devices the result is 0, which is not a valid index, so a caller has to check for an
    // empty list itself.
    EXPECT_EQ(best_device({}), 0u);
}

TEST(VulkanContext, DeviceExtensionsTakeTheWin32PairOnlyWhole) {
    // Starts as true so that the false expected after the first call proves that the function
    // writes it.
    bool keyed = true;
    // Half of the pair is worth nothing, so the offered extension is dropped. VK_KHR_swapchain is
    // in the result although the system did not offer it: it is asked for unconditionally.
    EXPECT_EQ(strings(plan_device_extensions(extensions({"VK_KHR_external_memory_win32"}), keyed)),
              std::vector<std::string>{"VK_KHR_swapchain"});
    EXPECT_FALSE(keyed);
    // The offer lists the keyed mutex first, but the result keeps a fixed order: swapchain,
    // portability subset, then external memory before the keyed mutex.
    EXPECT_EQ(
        strings(plan_device_extensions(extensions({"VK_KHR_win32_keyed_mutex", "VK_KHR_portability_subset",
                                                   "VK_KHR_external_memory_win32"}),
                                       keyed)),
        (std::vector<std::string>{"VK_KHR_swapchain", "VK_KHR_portability_subset",
                                  "VK_KHR_external_memory_win32", "VK_KHR_win32_keyed_mutex"}));
    EXPECT_TRUE(keyed);
    // The flag is still true from the call before, so an empty offer has to reset it as well.
    EXPECT_EQ(strings(plan_device_extensions(extensions({}), keyed)),
              std::vector<std::string>{"VK_KHR_swapchain"});
    EXPECT_FALSE(keyed);
}

TEST(VulkanContext, DebugCallbackReportsWarningsAndErrorsOnly) {
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
    test::StderrTee tee;
    struct Case {
        VkDebugUtilsMessageSeverityFlagBitsEXT severity;
        const char* text;
    };
    const Case cases[] = {
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, "verbose"},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, "info"},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, "warning"},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "error"},
    };
    for (const Case& c : cases) {
        data.pMessage = c.text;
        // VK_FALSE is expected for errors too: VK_TRUE would ask the layer to abort the Vulkan
        // call that caused the message.
        EXPECT_EQ(Context::debug_callback(c.severity, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data,
                                          nullptr),
                  VK_FALSE);
    }
    tee.stop();
    // Verbose and info texts must leave no trace; the other two each give one line with the
    // prefix, in the order of the calls.
    EXPECT_EQ(tee.text(), "vulkan: warning\nvulkan: error\n");
}

}  // namespace
}  // namespace zarn::render::vk
