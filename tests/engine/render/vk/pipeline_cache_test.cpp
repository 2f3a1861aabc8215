// The pipeline cache file: a run's pipelines made again by the next run,
// files that do not fit (cut, wrapped, foreign, outdated) treated as empty or
// as keys alone, without a word printed, and one far too large not read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "renderer_fixture.h"
#include "support/files.h"
#include "support/shell.h"
#include "support/switches.h"

namespace zarn::render::vk {
namespace {

using pvr::ListType;
using test::add_quad;
using test::RendererTest;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t get_u32(const std::vector<uint8_t>& in, size_t at) {
    uint32_t v;
    std::memcpy(&v, &in[at], 4);
    return v;
}

// A file of the given keys and driver data; B is the data's own size unless
// given.
std::vector<uint8_t> cache_file(const std::vector<uint32_t>& keys, const std::vector<uint8_t>& driver,
                                int64_t stated_size = -1) {
    std::vector<uint8_t> out = {'M', 'V', 'P', 'C'};
    put_u32(out, 1);
    put_u32(out, static_cast<uint32_t>(keys.size()));
    for (uint32_t k : keys) put_u32(out, k);
    put_u32(out, stated_size < 0 ? static_cast<uint32_t>(driver.size()) : static_cast<uint32_t>(stated_size));
    out.insert(out.end(), driver.begin(), driver.end());
    return out;
}

// The keys a file lists, after checking its header and its length.
std::set<uint32_t> listed_keys(const std::vector<uint8_t>& file) {
    std::set<uint32_t> keys;
    EXPECT_GE(file.size(), 16u);
    if (file.size() < 16) return keys;
    EXPECT_EQ(std::memcmp(file.data(), "MVPC", 4), 0);
    EXPECT_EQ(get_u32(file, 4), 1u);
    const uint32_t n = get_u32(file, 8);
    EXPECT_EQ(file.size(), 16u + 4u * n + get_u32(file, 12 + 4 * n));
    for (uint32_t i = 0; i < n; ++i) keys.insert(get_u32(file, 12 + 4 * i));
    return keys;
}

class PipelineCacheTest : public RendererTest {
protected:
    // A fresh renderer on the same target that loads the file: the number of
    // pipelines it prepared.
    uint32_t prepare_from_file(Renderer& r) {
        EXPECT_TRUE(r.init(context, target.render_pass)) << r.error;
        return load_silently(r);
    }
    // Loads the file, checking that standard output and error stay silent.
    uint32_t load_silently(Renderer& r) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        r.load_pipeline_cache(path);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(r.pipeline_count, r.prepared) << "every prepared pipeline is in the map once";
        return r.prepared;
    }

    test::TempDir dir{"pipeline-cache"};
    std::string path = (dir / "pipeline_cache.bin").string();
};

TEST_F(PipelineCacheTest, ASecondRunPreparesEveryPipelineTheFirstMade) {
    EXPECT_EQ(load_silently(renderer), 0u) << "no file yet";
    // Eight depth compare modes, each opaque and translucent.
    pvr::DisplayList list;
    for (uint32_t mode = 0; mode < 8; ++mode) {
        add_quad(list, ListType::opaque, {PCW_MODVOL, mode << 29}, {0, 0, 64, 64});
        add_quad(list, ListType::translucent, {0, mode << 29, 1u << TSP_SRC_BLEND_SHIFT}, {0, 0, 64, 64});
    }
    FrameParams unsorted;
    unsorted.autosort = false;
    render(list, unsorted, "pipeline-cache-first");
    // The key list goes to the file when the renderer is destroyed.
    const uint32_t made = renderer.pipeline_count;
    EXPECT_EQ(made, 16u);
    std::set<uint32_t> keys;
    for (const auto& [key, p] : renderer.pipelines) keys.insert(key.value);
    renderer.destroy();
    EXPECT_EQ(listed_keys(test::read_bytes(path)), keys);

    Renderer second;
    EXPECT_EQ(prepare_from_file(second), made);
    for (uint32_t k : keys) EXPECT_EQ(second.pipelines.count(PipelineKey{k}), 1u) << std::hex << k;
}

TEST_F(PipelineCacheTest, AFileThatDoesNotFitPreparesNothingAndIsReplaced) {
    const std::vector<uint32_t> keys = {6 | 8, 7 | 8, 7 | 1u << 12};
    std::vector<uint8_t> wrong_magic = cache_file(keys, {});
    wrong_magic[0] = 'X';
    std::vector<uint8_t> version_2 = cache_file(keys, {});
    version_2[4] = 2;
    std::vector<uint8_t> cut_in_keys = cache_file(keys, {});
    cut_in_keys.resize(12 + 4 * 2);
    // No room for B: the keys alone do not count.
    std::vector<uint8_t> cut_before_size = cache_file(keys, {});
    cut_before_size.resize(12 + 4 * 3);
    // 0x40000000 keys: four times that is 0 in 32 bits.
    std::vector<uint8_t> wrapped = cache_file(keys, {});
    wrapped[8] = 0;
    wrapped[11] = 0x40;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"wrong magic", wrong_magic},
        {"version 2", version_2},
        {"cut inside the keys", cut_in_keys},
        {"cut before B", cut_before_size},
        {"wrapped count", wrapped},
        {"short header", {'M', 'V', 'P'}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(path, c.bytes);
        Renderer r;
        EXPECT_EQ(prepare_from_file(r), 0u);
        ASSERT_NE(r.pipeline(PipelineKey{6 | 8}), VK_NULL_HANDLE) << r.error;
        r.destroy();
        EXPECT_EQ(listed_keys(test::read_bytes(path)), std::set<uint32_t>{6 | 8});
    }
}

// A file far larger than any cache of ours (sparse, so it costs no disk) is
// not read: one line says so, and the end of the run replaces it.
TEST_F(PipelineCacheTest, AFileTooLargeToBeACacheIsNotReadAndIsReplaced) {
    test::write_file(path, cache_file({6 | 8}, {}));
    std::filesystem::resize_file(path, (uint64_t{256} << 20) + 1);
    Renderer r;
    ASSERT_TRUE(r.init(context, target.render_pass)) << r.error;
    ::testing::internal::CaptureStderr();
    r.load_pipeline_cache(path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "pipelines: " + path + " is 268435457 bytes, larger than 256 MiB; not read\n");
    EXPECT_EQ(r.prepared, 0u);
    ASSERT_NE(r.pipeline(PipelineKey{7 | 8}), VK_NULL_HANDLE) << r.error;
    r.destroy();
    EXPECT_EQ(listed_keys(test::read_bytes(path)), std::set<uint32_t>{7 | 8});
}

TEST_F(PipelineCacheTest, KeysCountWhenTheDriverDataIsShortOrForeign) {
    // The last key marks surfaces for modifier volumes; one has bits above
    // the key's 14, which do not count.
    const std::vector<uint32_t> keys = {6 | 8, 7 | 1u << 12 | 5u << 6, 3 | 8 | PipelineKey::MODVOL_MARK,
                                        0xFFFF0000u | 4};
    // Driver data in the layout of a pipeline cache header, but for a device
    // of another maker.
    std::vector<uint8_t> foreign;
    put_u32(foreign, 32);  // header length
    put_u32(foreign, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
    put_u32(foreign, 0x1234);  // vendor
    put_u32(foreign, 0x5678);  // device
    for (uint32_t i = 0; i < VK_UUID_SIZE; ++i) foreign.push_back(static_cast<uint8_t>(0xA5 ^ i));
    foreign.resize(foreign.size() + 64, 0x5A);

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"driver data cut short", cache_file(keys, std::vector<uint8_t>(10, 0x11), 1000)},
        {"driver data of another device", cache_file(keys, foreign)},
        {"no driver data", cache_file(keys, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(path, c.bytes);
        Renderer r;
        EXPECT_EQ(prepare_from_file(r), 4u);
        EXPECT_NE(r.pipeline_cache, VK_NULL_HANDLE);
        EXPECT_EQ(r.pipelines.count(PipelineKey{3 | 8 | PipelineKey::MODVOL_MARK}), 1u);
        EXPECT_EQ(r.pipelines.count(PipelineKey{4}), 1u);
        r.destroy();
        EXPECT_EQ(listed_keys(test::read_bytes(path)).size(), 4u);
    }
}

TEST_F(PipelineCacheTest, AFailedWriteLeavesThePreviousFile) {
    const std::vector<uint8_t> before = cache_file({6 | 8}, {});
    test::write_file(path, before);
    // The temporary file cannot be made where a folder stands.
    std::filesystem::create_directory(path + ".tmp");
    Renderer r;
    EXPECT_EQ(prepare_from_file(r), 1u);
    ASSERT_NE(r.pipeline(PipelineKey{7 | 8}), VK_NULL_HANDLE);
    r.destroy();
    EXPECT_EQ(test::read_bytes(path), before);
}

TEST(PipelineCacheFile, LiesBesideTheBindingsFileUnlessSwitchedOff) {
    EXPECT_EQ(pipeline_cache_file("/home/p/.local/share/morvane/bindings.txt"),
              "/home/p/.local/share/morvane/pipeline_cache.bin");
    EXPECT_EQ(pipeline_cache_file("C:\\Users\\p\\morvane\\bindings.txt"),
              "C:\\Users\\p\\morvane\\pipeline_cache.bin");
    EXPECT_EQ(pipeline_cache_file("bindings.txt"), "");
    EXPECT_EQ(pipeline_cache_file(""), "");
    test::ScopedSwitch off("ZARN_NO_PIPELINE_CACHE", "0");
    EXPECT_EQ(pipeline_cache_file("/home/p/bindings.txt"), "");
}

}  // namespace
}  // namespace zarn::render::vk
