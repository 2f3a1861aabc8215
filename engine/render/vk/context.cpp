/*
 * Brings up Vulkan for the process and tears it down again. create_instance lists what the system
 * offers, lets plan_instance decide what to enable, creates the instance and an optional
 * messenger, then calls create_device, which ranks the GPUs and opens the best one with a single
 * graphics queue. The planning and ranking functions work only on the lists and values passed to
 * them, without calling Vulkan. The handles live in Context and are null when not created, which
 * is how destroy can clean up after a failure at any stage.
 */
#include "engine/render/vk/context.h"

#include <cstdio>
#include <cstring>

namespace zarn::render::vk {

namespace {

constexpr const char* validation_layer = "VK_LAYER_KHRONOS_validation";
// Severities above info (warning 0x100, error 0x1000) are reported.
constexpr uint32_t reported_severity_above = 255;

// Names are compared whole and by content, since the offered ones are character arrays inside
// Vulkan's records.
bool offers(const std::vector<VkExtensionProperties>& offered, const char* name) {
    for (const VkExtensionProperties& e : offered) {
        if (std::strcmp(e.extensionName, name) == 0) return true;
    }
    return false;
}

// The enumeration calls' results are not checked: a failed enumeration reads
// as an empty list.
std::vector<VkExtensionProperties> instance_extensions() {
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> list(count);
    if (count != 0) vkEnumerateInstanceExtensionProperties(nullptr, &count, list.data());
    // The first call gives only the count and the second fills the list, rewriting count with the
    // number actually stored. Trimming to it drops blank entries if the list shrank between the
    // calls; the two functions below work the same way.
    list.resize(count);
    return list;
}

std::vector<VkLayerProperties> instance_layers() {
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> list(count);
    if (count != 0) vkEnumerateInstanceLayerProperties(&count, list.data());
    list.resize(count);
    return list;
}

std::vector<VkExtensionProperties> device_extensions(VkPhysicalDevice physical) {
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> list(count);
    if (count != 0) vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, list.data());
    list.resize(count);
    return list;
}

}  // namespace

InstancePlan plan_instance(const std::vector<const char*>& window_extensions,
                           const std::vector<VkExtensionProperties>& offered_extensions,
                           const std::vector<VkLayerProperties>& offered_layers, bool validation) {
    InstancePlan plan;
    plan.extensions = window_extensions;
    // Without this extension and its flag, the loader leaves out drivers that implement only the
    // portability subset, such as MoltenVK on macOS. The flag is valid only with the extension
    // enabled, so both are set together.
    if (offers(offered_extensions, VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME)) {
        plan.extensions.push_back(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
        plan.flags = VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
    }
    // Validation needs the messenger to be heard: without debug utils nothing
    // of it is enabled.
    if (validation && offers(offered_extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
        plan.extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        plan.debug_utils = true;
        for (const VkLayerProperties& layer : offered_layers) {
            // Requesting a layer that is not installed would make vkCreateInstance fail, so a
            // missing one is left out and the messenger is still set up.
            if (std::strcmp(layer.layerName, validation_layer) == 0) plan.layers.push_back(validation_layer);
        }
    }
    return plan;
}

int device_score(const VkPhysicalDeviceProperties& properties, const VkPhysicalDeviceFeatures& features) {
    // The feature outweighs the device type: an integrated GPU with it scores 4 + 1 = 5 and beats
    // a discrete one without it at 2. A discrete GPU with it gets the top score, 6.
    int score = features.fragmentStoresAndAtomics ? 4 : 0;
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) score += 2;
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) score += 1;
    return score;
}

size_t best_device(const std::vector<int>& scores) {
    size_t best = 0;
    for (size_t i = 1; i < scores.size(); ++i) {
        // The strict comparison keeps the earlier device on a tie: scores {5, 6, 6} give index 1.
        if (scores[i] > scores[best]) best = i;
    }
    return best;
}

std::vector<const char*> plan_device_extensions(const std::vector<VkExtensionProperties>& offered,
                                                bool& keyed_mutex) {
    // The swapchain extension is listed without a check, so on a device that lacks it
    // vkCreateDevice fails.
    std::vector<const char*> list{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    // Spelled out: the win32 names are not declared by the headers off Windows.
    constexpr const char* portability_subset = "VK_KHR_portability_subset";
    constexpr const char* external_memory_win32 = "VK_KHR_external_memory_win32";
    constexpr const char* win32_keyed_mutex = "VK_KHR_win32_keyed_mutex";
    // Vulkan requires this extension to be enabled on any device that offers it.
    if (offers(offered, portability_subset)) list.push_back(portability_subset);
    // The pair is taken whole or not at all: a device offering just one of the two gets neither,
    // and the flag is false.
    keyed_mutex = offers(offered, external_memory_win32) && offers(offered, win32_keyed_mutex);
    if (keyed_mutex) {
        list.push_back(external_memory_win32);
        list.push_back(win32_keyed_mutex);
    }
    return list;
}

Context::~Context() {
    destroy();
}

bool Context::create_instance(const std::vector<const char*>& window_extensions, bool validation) {
    // Lets the call be repeated: an earlier instance and device are released before their handles
    // are overwritten.
    destroy();
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "morvane";
    // The instance extensions that VK_KHR_portability_subset and VK_KHR_external_memory_win32
    // build on are core in 1.1, so the plan does not have to name them.
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);

    const std::vector<VkExtensionProperties> offered = instance_extensions();
    const std::vector<VkLayerProperties> layers =
        validation ? instance_layers() : std::vector<VkLayerProperties>{};
    const InstancePlan plan = plan_instance(window_extensions, offered, layers, validation);

    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.flags = plan.flags;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = static_cast<uint32_t>(plan.layers.size());
    info.ppEnabledLayerNames = plan.layers.data();
    info.enabledExtensionCount = static_cast<uint32_t>(plan.extensions.size());
    info.ppEnabledExtensionNames = plan.extensions.data();
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
        // Nulled so that a later destroy does not touch a handle from a failed call.
        instance = VK_NULL_HANDLE;
        error = "vkCreateInstance failed (no Vulkan driver?)";
        return false;
    }

    if (plan.debug_utils) {
        // An extension function has to be fetched from the instance at run time; if it cannot be
        // found, start-up goes on without a messenger.
        auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        if (create_messenger) {
            VkDebugUtilsMessengerCreateInfoEXT messenger{};
            messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
            messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
            messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
            messenger.pfnUserCallback = debug_callback;
            // A messenger that cannot be made leaves the handle null.
            if (create_messenger(instance, &messenger, nullptr, &debug_messenger) != VK_SUCCESS) {
                debug_messenger = VK_NULL_HANDLE;
            }
        }
    }

    // The instance and perhaps the messenger already exist here, so a device failure has to tear
    // them down for the caller to be left with nothing.
    if (!create_device()) {
        const std::string reason = error;
        destroy();
        error = reason;
        return false;
    }
    return true;
}

// Needs a live instance. On failure it only sets error and returns; releasing what exists is left
// to create_instance.
bool Context::create_device() {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> physical(count);
    if (count != 0) vkEnumeratePhysicalDevices(instance, &count, physical.data());
    physical.resize(count);
    if (physical.empty()) {
        error = "no Vulkan device";
        return false;
    }

    std::vector<int> scores;
    for (VkPhysicalDevice p : physical) {
        VkPhysicalDeviceProperties properties;
        VkPhysicalDeviceFeatures features;
        vkGetPhysicalDeviceProperties(p, &properties);
        vkGetPhysicalDeviceFeatures(p, &features);
        scores.push_back(device_score(properties, features));
    }
    // The list is known not to be empty here, so the index is valid even though best_device
    // returns 0 for an empty one.
    physical_device = physical[best_device(scores)];

    VkPhysicalDeviceProperties properties;
    VkPhysicalDeviceFeatures supported;
    vkGetPhysicalDeviceProperties(physical_device, &properties);
    vkGetPhysicalDeviceFeatures(physical_device, &supported);
    device_name = properties.deviceName;
    max_image_dimension_2d = properties.limits.maxImageDimension2D;

    // This call also sets the win32_keyed_mutex member, through the function's output parameter.
    const std::vector<const char*> extensions =
        plan_device_extensions(device_extensions(physical_device), win32_keyed_mutex);

    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, families.data());
    // family_count is one past the last valid index and so stands for "not found". If family 0 has
    // only compute and families 1 and 2 have graphics, family 1 is chosen.
    uint32_t family = family_count;
    for (uint32_t i = 0; i < family_count; ++i) {
        if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            family = i;
            break;
        }
    }
    if (family == family_count) {
        error = "no graphics queue";
        return false;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;

    // Each feature is copied from what the GPU supports, because requesting an unsupported one
    // makes vkCreateDevice fail. Any of the three may therefore be off on a working device; the
    // rest stay disabled.
    VkPhysicalDeviceFeatures enabled{};
    enabled.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
    enabled.independentBlend = supported.independentBlend;
    enabled.samplerAnisotropy = supported.samplerAnisotropy;

    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    info.pEnabledFeatures = &enabled;
    if (vkCreateDevice(physical_device, &info, nullptr, &device) != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        error = "vkCreateDevice failed";
        return false;
    }
    // Index 0 is the only queue requested from this family.
    vkGetDeviceQueue(device, family, 0, &queue);
    queue_family = family;
    return true;
}

void Context::destroy() {
    if (device) {
        // A device may not be destroyed while its queue still has work running. Objects made from
        // the device must be released by their owners before this point, as they cannot be
        // afterwards.
        vkDeviceWaitIdle(device);
        vkDestroyDevice(device, nullptr);
    }
    // The messenger belongs to the instance, and its destroy function is looked up through it, so
    // this has to come before vkDestroyInstance.
    if (debug_messenger) {
        auto destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy_messenger) destroy_messenger(instance, debug_messenger, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
    // Null handles make a second call do nothing. The queue is only cleared, since it goes away
    // with its device; error and device_name keep their values.
    device = VK_NULL_HANDLE;
    debug_messenger = VK_NULL_HANDLE;
    instance = VK_NULL_HANDLE;
    physical_device = VK_NULL_HANDLE;
    queue = VK_NULL_HANDLE;
}

VKAPI_ATTR VkBool32 VKAPI_CALL Context::debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                       VkDebugUtilsMessageTypeFlagsEXT,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                       void*) {
    // The severity bits are 1 for verbose, 16 for info, 256 for warning and 4096 for error, so
    // comparing with 255 lets through the last two.
    if (static_cast<uint32_t>(severity) > reported_severity_above && data && data->pMessage) {
        std::fprintf(stderr, "vulkan: %s\n", data->pMessage);
    }
    // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask for it
    // to be aborted.
    return VK_FALSE;
}

}  // namespace zarn::render::vk
