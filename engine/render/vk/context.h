// The process's only Vulkan instance and device: the instance (plus the
// validation layer and its messenger on request), the picked GPU, its logical
// device and that device's one graphics queue. Every host-video
// object takes a reference to it and submits to its queue.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::render::vk {

struct Context {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT debug_messenger = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    // The device has VK_KHR_external_memory_win32 and VK_KHR_win32_keyed_mutex
    // (the DXGI presenter shares its images through them).
    bool win32_keyed_mutex = false;
    uint32_t max_image_dimension_2d = 0;
    std::string device_name;
    std::string error;  // the last failure

    Context() = default;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // window_extensions: the instance extensions the window's surface needs
    // (SDL names them); they are enabled first, in their order. Creates the
    // device too. False with `error` set, and nothing left created, on failure.
    bool create_instance(const std::vector<const char*>& window_extensions, bool validation);
    // Chooses the physical device and queue family; called by create_instance.
    bool create_device();
    // Safe at any time and more than once.
    void destroy();

    // Prints warnings and errors as "vulkan: <message>" on standard error.
    static VKAPI_ATTR VkBool32 VKAPI_CALL debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                         VkDebugUtilsMessageTypeFlagsEXT types,
                                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                         void* user);
};

// What create_instance enables, from what the system offers.
struct InstancePlan {
    std::vector<const char*> extensions;
    std::vector<const char*> layers;
    VkInstanceCreateFlags flags = 0;
    bool debug_utils = false;  // VK_EXT_debug_utils is among the extensions
};
// The names in `offered_extensions` and `offered_layers` must outlive the plan.
InstancePlan plan_instance(const std::vector<const char*>& window_extensions,
                           const std::vector<VkExtensionProperties>& offered_extensions,
                           const std::vector<VkLayerProperties>& offered_layers, bool validation);

// How a device ranks: fragmentStoresAndAtomics adds 4, being a discrete GPU 2,
// an integrated one 1.
int device_score(const VkPhysicalDeviceProperties& properties, const VkPhysicalDeviceFeatures& features);
// The index of the first of the highest scores; 0 for an empty list.
size_t best_device(const std::vector<int>& scores);

// The device extensions create_device enables from those a device offers;
// keyed_mutex tells whether the win32 pair was among them.
std::vector<const char*> plan_device_extensions(const std::vector<VkExtensionProperties>& offered,
                                                bool& keyed_mutex);

}  // namespace zarn::render::vk
