/*
 * Hands images rendered by Vulkan to Direct3D 11 and shows them through a DXGI swapchain; without
 * Windows the same methods are stubs. create sets up a device on the adapter Vulkan uses, and
 * resize must follow before anything can be shown, since it makes and imports the two shared
 * textures. Each texture then goes back and forth by its keyed mutex: a submit chained with
 * render_sync takes key 0 and leaves 1, and present takes 1 and leaves 0. The policy in State
 * decides which frames are dropped, but even a dropped frame goes through both keys.
 */
#include "engine/render/vk/dxgi_presenter.h"

#include "engine/render/vk/dxgi_policy.h"

#ifdef _WIN32

#include "engine/render/vk/windows_headers.h"
// After windows.h, which they need.
#include <d3d11.h>
#include <dxgi1_5.h>
#include <vulkan/vulkan_win32.h>

#include <cstdio>
#include <cstring>

#include "engine/host/platform/clock.h"
#include "engine/render/vk/buffers.h"
#include "engine/render/vk/context.h"
#include "engine/switches.h"

namespace zarn::render::vk {

namespace {

// Holds one COM reference and releases it when it goes.
template <typename T>
struct Com {
    // Open to callers so that &p can be passed as the out parameter of a COM call. It must be null
    // at that point, or the reference it held would be lost.
    T* p = nullptr;
    Com() = default;
    ~Com() { reset(); }
    // A copy would hold the same reference without an AddRef, and both would release it.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T* operator->() const { return p; }
};

// For the raw pointers in State and SharedImage, which have no destructor of their own. Clearing
// the pointer makes a second call do nothing.
template <typename T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Gives texts such as "ResizeBuffers failed (0x887a0005)", the form in which HRESULT values are
// usually looked up.
std::string failed(const char* call, HRESULT result) {
    char text[160];
    std::snprintf(text, sizeof text, "%s failed (0x%08lx)", call, static_cast<unsigned long>(result));
    return text;
}

// UTF-8 of a NUL-terminated UTF-16 text, cut to at most `limit` bytes
// without splitting a character.
std::string utf8(const wchar_t* text, size_t limit) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminating NUL, so 1 means an empty text and 0 a failed conversion.
    if (bytes <= 1) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    // The conversion wrote the NUL too; it is dropped here so that size() counts text alone.
    out.resize(static_cast<size_t>(bytes - 1));
    if (out.size() > limit) {
        // Steps back while the first byte to be cut is a continuation byte (10xxxxxx). With a
        // limit of 1, the two bytes C3 A9 of one character give end = 1, then 0, and the whole
        // character goes.
        size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
        out.resize(end);
    }
    return out;
}

// The subtraction is unsigned, so from_ns must not be later than to_ns; a reversed pair would wrap
// to a huge time.
double ms_between(uint64_t from_ns, uint64_t to_ns) {
    return double(to_ns - from_ns) / 1e6;
}

// The key with which Direct3D takes a rendered image, and leaves it to Vulkan.
constexpr UINT64 direct3d_key = 1;
constexpr UINT64 vulkan_key = 0;

}  // namespace

// Plain handles without a destructor: dropping an entry frees nothing, so release_images has to
// run before the vector is cleared or refilled.
struct DxgiPresenter::SharedImage {
    ID3D11Texture2D* texture = nullptr;
    IDXGIKeyedMutex* keyed_mutex = nullptr;
    HANDLE handle = nullptr;  // the texture's shared NT handle
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;  // the imported texture
};

// Lives on the heap behind a unique_ptr and must stay at one address, because the keyed-mutex
// records hold pointers to its key and timeout members.
struct DxgiPresenter::State {
    Context* context = nullptr;
    HWND hwnd = nullptr;
    ID3D11Device* d3d_device = nullptr;
    ID3D11DeviceContext* d3d_context = nullptr;  // the immediate context
    IDXGISwapChain2* swap_chain = nullptr;
    // Nothing waits on it; the swapchain carries the waitable flag, so it is
    // taken and closed with the presenter.
    HANDLE latency_waitable = nullptr;
    uint32_t swap_chain_flags = 0;  // passed again to every ResizeBuffers
    bool tearing = false;
    std::string adapter_name;  // UTF-8
    PFN_vkGetMemoryWin32HandlePropertiesKHR get_handle_properties = nullptr;
    std::vector<SharedImage> shared;
    // Key 0: the image is Vulkan's; key 1: it waits for Direct3D. Rendering
    // takes 0 and leaves 1, present takes 1 and leaves 0, a read-back takes
    // and leaves 0.
    uint64_t acquire_key = vulkan_key;
    uint64_t release_key = direct3d_key;
    uint32_t acquire_timeout_ms = 1000;  // every keyed-mutex acquisition, both sides
    // One record per shared image, by the same index as `shared` and `images`. Filled by resize.
    VkWin32KeyedMutexAcquireReleaseInfoKHR render_sync[2]{};
    VkWin32KeyedMutexAcquireReleaseInfoKHR read_sync[2]{};
    DxgiPresentPolicy policy;
};

// Defined here, where State is complete, because the unique_ptr member needs the full type to
// delete it.
DxgiPresenter::DxgiPresenter() = default;

// Also cleans up after a create that stopped halfway, so each member may still be null. The shared
// textures go before the device that made them.
DxgiPresenter::~DxgiPresenter() {
    if (!state) return;
    State& s = *state;
    const std::string statistics = s.policy.statistics();
    if (!statistics.empty()) std::fputs(statistics.c_str(), stdout);
    release_images();
    if (s.latency_waitable) CloseHandle(s.latency_waitable);
    s.latency_waitable = nullptr;
    if (s.d3d_context) {
        // Direct3D 11 puts off destroying objects that are still bound or have work queued.
        // Unbinding and flushing first lets the swapchain really go, which matters because a
        // window can carry just one flip-model swapchain at a time.
        s.d3d_context->ClearState();
        s.d3d_context->Flush();
    }
    release(s.swap_chain);
    release(s.d3d_context);
    release(s.d3d_device);
}

// Each early return drops `presenter`, whose destructor frees whatever State holds by then.
// Objects needed only during the setup sit in Com holders instead.
std::unique_ptr<DxgiPresenter> DxgiPresenter::create(Context& context, HWND__* hwnd, std::string& error) {
    if (!context.win32_keyed_mutex) {
        error = "the Vulkan device lacks VK_KHR_external_memory_win32 / VK_KHR_win32_keyed_mutex";
        return nullptr;
    }
    auto presenter = std::make_unique<DxgiPresenter>();
    presenter->state = std::make_unique<State>();
    State& s = *presenter->state;
    s.context = &context;
    s.hwnd = hwnd;

    // An extension function, which the Vulkan loader does not have to export, so it is fetched
    // from the device.
    s.get_handle_properties = reinterpret_cast<PFN_vkGetMemoryWin32HandlePropertiesKHR>(
        vkGetDeviceProcAddr(context.device, "vkGetMemoryWin32HandlePropertiesKHR"));
    if (!s.get_handle_properties) {
        error = "vkGetMemoryWin32HandlePropertiesKHR missing";
        return nullptr;
    }

    VkPhysicalDeviceIDProperties id{};
    id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &id;
    vkGetPhysicalDeviceProperties2(context.physical_device, &properties);
    // The LUID is what ties the two APIs to one adapter. Without it there is no way here to find
    // the DXGI adapter that matches the Vulkan device.
    if (!id.deviceLUIDValid) {
        error = "the Vulkan device has no LUID";
        return nullptr;
    }

    Com<IDXGIFactory4> factory;
    HRESULT hr = CreateDXGIFactory2(0, IID_PPV_ARGS(&factory.p));
    if (FAILED(hr)) {
        error = failed("CreateDXGIFactory2", hr);
        return nullptr;
    }
    LUID luid;
    static_assert(sizeof luid == VK_LUID_SIZE);
    // Vulkan gives the LUID as bytes in the layout of the Windows struct, so a plain copy is
    // enough. A texture shared this way can be imported only by a device on the same adapter,
    // hence the lookup by LUID instead of taking the default adapter.
    std::memcpy(&luid, id.deviceLUID, sizeof luid);
    Com<IDXGIAdapter1> adapter;
    hr = factory->EnumAdapterByLuid(luid, IID_PPV_ARGS(&adapter.p));
    if (FAILED(hr)) {
        error = failed("EnumAdapterByLuid", hr);
        return nullptr;
    }
    DXGI_ADAPTER_DESC1 description{};
    // The name serves for display alone, so a failure leaves it empty and the setup goes on.
    if (SUCCEEDED(adapter->GetDesc1(&description))) s.adapter_name = utf8(description.Description, 127);

    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    // With an explicit adapter the driver type has to be UNKNOWN; asking for HARDWARE as well is
    // rejected as an invalid argument.
    hr = D3D11CreateDevice(adapter.p, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                           levels, 2, D3D11_SDK_VERSION, &s.d3d_device, nullptr, &s.d3d_context);
    adapter.reset();
    if (FAILED(hr)) {
        error = failed("D3D11CreateDevice", hr);
        return nullptr;
    }

    // A system without this interface, or one that fails the query, leaves `tearing` false, and
    // immediate mode then presents without the tearing flag.
    Com<IDXGIFactory5> factory5;
    if (SUCCEEDED(factory->QueryInterface(IID_PPV_ARGS(&factory5.p)))) {
        BOOL allow = FALSE;
        if (SUCCEEDED(
                factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allow, sizeof allow))) {
            s.tearing = allow == 1;
        }
    }

    RECT client{};
    GetClientRect(hwnd, &client);
    const LONG width = client.right - client.left;
    const LONG height = client.bottom - client.top;

    // The waitable flag is what permits SetMaximumFrameLatency and GetFrameLatencyWaitableObject
    // on the swapchain further down.
    s.swap_chain_flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
    if (s.tearing) s.swap_chain_flags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
    DXGI_SWAP_CHAIN_DESC1 desc{};
    // A minimised window has an empty client area. The size becomes at least 1 because DXGI reads
    // 0 as "use the window's size".
    desc.Width = static_cast<UINT>(width < 1 ? 1 : width);
    desc.Height = static_cast<UINT>(height < 1 ? 1 : height);
    // The same format as the shared textures made in resize, since CopyResource does not convert.
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.Stereo = FALSE;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 5;
    desc.Scaling = DXGI_SCALING_NONE;
    // The flip model needs at least two buffers and allows no multisampling, which is why
    // SampleDesc above is a plain 1, 0.
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
    desc.Flags = s.swap_chain_flags;
    Com<IDXGISwapChain1> swap_chain1;
    hr = factory->CreateSwapChainForHwnd(s.d3d_device, hwnd, &desc, nullptr, nullptr, &swap_chain1.p);
    if (FAILED(hr)) {
        error = failed("CreateSwapChainForHwnd", hr);
        return nullptr;
    }
    // DXGI must not toggle full screen itself: SDL's Alt+Enter handling owns
    // that.
    factory->MakeWindowAssociation(hwnd, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    factory5.reset();
    factory.reset();
    hr = swap_chain1->QueryInterface(IID_PPV_ARGS(&s.swap_chain));
    swap_chain1.reset();
    if (FAILED(hr)) {
        // Keeps the destructor from releasing a pointer the failed query did not set.
        s.swap_chain = nullptr;
        error = failed("IDXGISwapChain2", hr);
        return nullptr;
    }
    // More than the policy lets pile up in vsync mode: at its greatest depth of 3, frames are
    // skipped once 4 presents are pending, so the policy's limit is reached before this one.
    s.swap_chain->SetMaximumFrameLatency(5);
    s.latency_waitable = s.swap_chain->GetFrameLatencyWaitableObject();

    // Without the switch the policy starts at depth 1 and may come back down to 1.
    if (const std::optional<int> depth = switches::dxgi_min_depth()) s.policy.set_min_depth(*depth);
    return presenter;
}

// The old images go first, so Vulkan work that uses them must have finished before the call. After
// a failure the entries made so far stay in State until the next resize or the destructor releases
// them.
bool DxgiPresenter::resize(uint32_t width, uint32_t height, std::string& error) {
    if (!state) return false;
    State& s = *state;
    release_images();
    // Direct3D must hold no reference to the back buffers.
    s.d3d_context->ClearState();
    // Carries out the releases that Direct3D 11 has put off; ResizeBuffers fails while a reference
    // to a back buffer is outstanding.
    s.d3d_context->Flush();
    // A count of 0 and an UNKNOWN format keep what the swapchain was created with.
    HRESULT hr = s.swap_chain->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, s.swap_chain_flags);
    if (FAILED(hr)) {
        error = failed("ResizeBuffers", hr);
        return false;
    }

    const VkDevice device = s.context->device;
    // Sized once: the keyed-mutex records point at the entries' memory.
    s.shared.assign(2, SharedImage{});
    // Each round makes the texture in Direct3D, exports it as an NT handle, and imports that
    // handle as the memory of a matching Vulkan image.
    for (uint32_t index = 0; index < 2; ++index) {
        SharedImage& shared = s.shared[index];
        D3D11_TEXTURE2D_DESC texture{};
        texture.Width = width;
        texture.Height = height;
        texture.MipLevels = 1;
        texture.ArraySize = 1;
        texture.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        texture.SampleDesc = {1, 0};
        texture.Usage = D3D11_USAGE_DEFAULT;
        texture.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        texture.CPUAccessFlags = 0;
        // An NT handle can be had only together with a keyed mutex. A new mutex starts out
        // released with key 0, so Vulkan can take the image first without any preparation.
        texture.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
        hr = s.d3d_device->CreateTexture2D(&texture, nullptr, &shared.texture);
        if (FAILED(hr)) {
            shared.texture = nullptr;
            error = failed("CreateTexture2D (shared)", hr);
            return false;
        }

        if (FAILED(shared.texture->QueryInterface(IID_PPV_ARGS(&shared.keyed_mutex))))
            shared.keyed_mutex = nullptr;
        Com<IDXGIResource1> resource;
        if (FAILED(shared.texture->QueryInterface(IID_PPV_ARGS(&resource.p)))) {
            resource.p = nullptr;
            error = failed("CreateSharedHandle", E_NOINTERFACE);
            return false;
        }
        hr = resource->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE,
                                          nullptr, &shared.handle);
        resource.reset();
        // A missing keyed mutex is reported here as well, as E_NOINTERFACE. A handle that was made
        // in that case stays in the entry for release_images to close.
        if (FAILED(hr) || !shared.keyed_mutex) {
            if (FAILED(hr)) shared.handle = nullptr;
            error = failed("CreateSharedHandle", FAILED(hr) ? hr : E_NOINTERFACE);
            return false;
        }

        VkExternalMemoryImageCreateInfo external{};
        external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
        // The image has to be declared with the handle type its memory will be imported from.
        external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT;
        VkImageCreateInfo image{};
        image.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        image.pNext = &external;
        image.imageType = VK_IMAGE_TYPE_2D;
        image.format = VK_FORMAT_B8G8R8A8_UNORM;
        image.extent = {width, height, 1};
        image.mipLevels = 1;
        image.arrayLayers = 1;
        image.samples = VK_SAMPLE_COUNT_1_BIT;
        image.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Rendered into as an attachment, and a transfer source so that it can be read back.
        image.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (vkCreateImage(device, &image, nullptr, &shared.image) != VK_SUCCESS) {
            shared.image = VK_NULL_HANDLE;
            error = "vkCreateImage (shared)";
            return false;
        }

        VkMemoryWin32HandlePropertiesKHR handle_properties{};
        handle_properties.sType = VK_STRUCTURE_TYPE_MEMORY_WIN32_HANDLE_PROPERTIES_KHR;
        if (s.get_handle_properties(device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT, shared.handle,
                                    &handle_properties) != VK_SUCCESS) {
            error = "vkGetMemoryWin32HandlePropertiesKHR";
            return false;
        }
        VkMemoryRequirements requirements{};
        vkGetImageMemoryRequirements(device, shared.image, &requirements);
        // A memory type must suit both the image and the handle. With masks 0110 and 0011 just bit
        // 1 is left, so type 1 is the one candidate.
        const uint32_t allowed = requirements.memoryTypeBits & handle_properties.memoryTypeBits;
        int type = find_memory_type(s.context->physical_device, allowed, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        // Device-local memory is a preference; any type that both sides allow will do.
        if (type < 0) type = find_memory_type(s.context->physical_device, allowed, 0);
        if (type < 0) {
            error = "no memory type can import the shared texture";
            return false;
        }

        // Memory imported from a Direct3D 11 texture must be dedicated to one image, which is then
        // bound at offset 0.
        VkMemoryDedicatedAllocateInfo dedicated{};
        dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
        dedicated.image = shared.image;
        VkImportMemoryWin32HandleInfoKHR import{};
        import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_WIN32_HANDLE_INFO_KHR;
        import.pNext = &dedicated;
        import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT;
        import.handle = shared.handle;
        // Importing an NT handle does not hand it over to Vulkan, so the handle stays ours and
        // release_images closes it.
        VkMemoryAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.pNext = &import;
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex = static_cast<uint32_t>(type);
        if (vkAllocateMemory(device, &allocate, nullptr, &shared.memory) != VK_SUCCESS) {
            shared.memory = VK_NULL_HANDLE;
            error = "importing the shared texture into Vulkan";
            return false;
        }
        if (vkBindImageMemory(device, shared.image, shared.memory, 0) != VK_SUCCESS) {
            error = "importing the shared texture into Vulkan";
            return false;
        }

        // Stores addresses, not values: `memory` inside the vector entry, and the keys and timeout
        // inside State. The vector must therefore not grow or move while the records are in use.
        auto fill = [&](VkWin32KeyedMutexAcquireReleaseInfoKHR& record, const uint64_t* release_key) {
            record = {};
            record.sType = VK_STRUCTURE_TYPE_WIN32_KEYED_MUTEX_ACQUIRE_RELEASE_INFO_KHR;
            record.acquireCount = 1;
            record.pAcquireSyncs = &shared.memory;
            record.pAcquireKeys = &s.acquire_key;
            record.pAcquireTimeouts = &s.acquire_timeout_ms;
            record.releaseCount = 1;
            record.pReleaseSyncs = &shared.memory;
            record.pReleaseKeys = release_key;
        };
        fill(s.render_sync[index], &s.release_key);
        // Passing acquire_key as the release key makes a read leave key 0, so the image stays with
        // Vulkan and present cannot take it yet.
        fill(s.read_sync[index], &s.acquire_key);
        // Added when the entry is complete, so `images` holds just those that can be rendered
        // into.
        images.push_back(shared.image);
    }
    return true;
}

// Expects that a submit with render_sync for this index has been made; its release of key 1 is
// what AcquireSync waits for.
bool DxgiPresenter::present(uint32_t index, int mode) {
    if (!state || index >= state->shared.size()) return false;
    State& s = *state;

    std::optional<int32_t> pending;
    DXGI_FRAME_STATISTICS statistics{};
    UINT last_present_count = 0;
    if (SUCCEEDED(s.swap_chain->GetFrameStatistics(&statistics)) &&
        SUCCEEDED(s.swap_chain->GetLastPresentCount(&last_present_count))) {
        // The presents issued minus the last one shown. With 120 issued and 118 shown, 2 are
        // pending. The unsigned subtraction stays right when the counters wrap, and a result below
        // zero is treated by the policy as unknown.
        pending = static_cast<int32_t>(last_present_count - statistics.PresentCount);
    }
    // Asked before the wait for the image, so that the queue is judged as it stands on entry and
    // the wait does not shift the policy's clock.
    const bool skip = s.policy.skip_frame(pending, mode, static_cast<int64_t>(host::platform::now_ns()));

    SharedImage& shared = s.shared[index];
    const uint64_t acquire_start = host::platform::now_ns();
    const HRESULT acquired = shared.keyed_mutex->AcquireSync(direct3d_key, s.acquire_timeout_ms);
    const uint64_t acquire_end = host::platform::now_ns();
    s.policy.acquire_ms.add(ms_between(acquire_start, acquire_end));
    // Compared with S_OK, not tested with FAILED, because a timeout comes back as WAIT_TIMEOUT,
    // which counts as a success code.
    if (acquired != S_OK) {
        std::fprintf(stderr, "dxgi: shared image %u not handed over (0x%08lx); frame skipped\n", index,
                     static_cast<unsigned long>(acquired));
        return false;
    }
    if (skip) {
        // A dropped frame still has to return the image with key 0, or the next render into it
        // would wait for a key that never comes.
        shared.keyed_mutex->ReleaseSync(vulkan_key);
        ++s.policy.skipped;
        return true;
    }

    {
        // The scope ends the reference to the back buffer before Present, so none is left to block
        // a later ResizeBuffers. Buffer 0 is the one to be shown next.
        Com<ID3D11Texture2D> back_buffer;
        if (SUCCEEDED(s.swap_chain->GetBuffer(0, IID_PPV_ARGS(&back_buffer.p)))) {
            s.d3d_context->CopyResource(back_buffer.p, shared.texture);
        } else {
            back_buffer.p = nullptr;
        }
    }
    // The copy is queued by now, and the mutex makes Vulkan's next use of the image wait for it on
    // the GPU. copy_ms is therefore the time to issue the work, not to carry it out.
    shared.keyed_mutex->ReleaseSync(vulkan_key);
    const uint64_t copy_end = host::platform::now_ns();
    s.policy.copy_ms.add(ms_between(acquire_end, copy_end));

    // The tearing flag is valid only with a sync interval of 0, which immediate mode gets on the
    // next line.
    const UINT flags = mode == DxgiPresentPolicy::immediate && s.tearing ? DXGI_PRESENT_ALLOW_TEARING : 0;
    const HRESULT presented = s.swap_chain->Present(mode == DxgiPresentPolicy::vsync ? 1 : 0, flags);
    s.policy.present_ms.add(ms_between(copy_end, host::platform::now_ns()));
    // Success codes other than S_OK, such as the one for a covered window, count as presented.
    return presented >= 0;
}

// Waits for nothing, so the GPU must be done with the images. The records of render_sync and
// read_sync point into the entries cleared here and may be used again only after the next
// successful resize.
void DxgiPresenter::release_images() {
    images.clear();
    if (!state) return;
    const VkDevice device = state->context ? state->context->device : VK_NULL_HANDLE;
    for (SharedImage& shared : state->shared) {
        // The image goes before the memory bound to it, and the Vulkan side before the texture
        // both share.
        if (shared.image && device) vkDestroyImage(device, shared.image, nullptr);
        if (shared.memory && device) vkFreeMemory(device, shared.memory, nullptr);
        if (shared.handle) CloseHandle(shared.handle);
        release(shared.keyed_mutex);
        release(shared.texture);
    }
    state->shared.clear();
}

// Points into State, so it lasts as long as the presenter. The contents are set by resize, which
// has to succeed before a submit chains the record.
const void* DxgiPresenter::render_sync(uint32_t index) const {
    return state && index < 2 ? &state->render_sync[index] : nullptr;
}

const void* DxgiPresenter::read_sync(uint32_t index) const {
    return state && index < 2 ? &state->read_sync[index] : nullptr;
}

std::string DxgiPresenter::name() const {
    return state ? dxgi_presenter_name(state->adapter_name, state->tearing) : dxgi_presenter_name({}, false);
}

int DxgiPresenter::queue_depth() const {
    return state ? state->policy.queue_depth : 0;
}

}  // namespace zarn::render::vk

#else  // no DXGI: there is never a presenter, and the window uses the Vulkan swapchain

namespace zarn::render::vk {

// Empty, but it must be defined: the unique_ptr in the class needs a complete type to delete.
struct DxgiPresenter::State {};

DxgiPresenter::DxgiPresenter() = default;
DxgiPresenter::~DxgiPresenter() = default;

// The null result with a reason is what sends the caller to the Vulkan swapchain.
std::unique_ptr<DxgiPresenter> DxgiPresenter::create(Context&, HWND__*, std::string& error) {
    error = "DXGI presentation needs Windows";
    return nullptr;
}

bool DxgiPresenter::resize(uint32_t, uint32_t, std::string& error) {
    error = "DXGI presentation needs Windows";
    return false;
}

bool DxgiPresenter::present(uint32_t, int) {
    return false;
}

void DxgiPresenter::release_images() {
    images.clear();
}

const void* DxgiPresenter::render_sync(uint32_t) const {
    return nullptr;
}

const void* DxgiPresenter::read_sync(uint32_t) const {
    return nullptr;
}

std::string DxgiPresenter::name() const {
    return dxgi_presenter_name({}, false);
}

int DxgiPresenter::queue_depth() const {
    return 0;
}

}  // namespace zarn::render::vk

#endif
