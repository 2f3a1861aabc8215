/*
 * GoogleTest suite that drives the PVR core the way a bus would: register writes, 32-byte blocks
 * or single words to the parameter FIFO, and texture and YUV data. Results are observed through
 * raised interrupts, register reads, public counters, the scheduler's due times and video memory.
 * The CoreTest fixture joins a core to a scheduler, interrupt controller, sync generator and
 * memory, and GoogleTest builds a new one per test, so state such as the open list, collected
 * words and pending interrupts builds up only within a test. The usual path is list init,
 * parameter blocks, start render, then running the scheduler to the render's due time. The watch
 * parser is tested without the fixture.
 */
#include "engine/pvr/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/mem/console_memory.h"
#include "engine/pvr/spg.h"
#include "machine_parts.h"
#include "param_words.h"
#include "support/switches.h"

namespace zarn::pvr {
namespace {

constexpr uint32_t REG = PVR_REG_BASE;

using namespace test;  // machine parts and parameter words

// One 32-byte FIFO transfer. Word 0 carries the parameter control word when the block starts a
// parameter; a 64-byte parameter takes two blocks, and word 0 of the second is then plain data.
struct Block {
    uint32_t w[8];
};

// Gives words 1 to 7 distinct values (fill + 1 to fill + 7), so a comparison of collected words
// also catches swapped or repeated ones. With fill 0x100 the block reads first, 0x101, ... 0x107.
Block block(uint32_t first, uint32_t fill = 0) {
    Block b;
    b.w[0] = first;
    for (uint32_t i = 1; i < 8; ++i) b.w[i] = fill + i;
    return b;
}

class CoreTest : public ::testing::Test, public test::MachineParts {
protected:
    Spg spg{scheduler, intc};
    mem::ConsoleMemory memory;
    // Must stay below spg and memory: members are constructed in declaration order, and the core
    // is given both. The scheduler and intc come from the base class, which is built earlier
    // still.
    Core core{scheduler, intc, spg, memory};

    void reg_write(uint32_t offset, uint32_t value, uint32_t size = 4) {
        core.write(REG + offset, value, size);
    }
    uint32_t reg_read(uint32_t offset, uint32_t size = 4) { return core.read(REG + offset, size); }
    void push(const Block& b) { core.write_block(PVR_TA_FIFO, b.w); }
    // Bit 31 is what triggers the init; a write with it clear does nothing, as
    // ListInitContinueAndSoftReset checks.
    void list_init() { reg_write(PVR_TA_LIST_INIT, 0x80000000); }

    // Holly normal interrupts 0-31 that are set, cleared after reading.
    std::vector<uint32_t> take_raised() {
        // The result is in ascending interrupt number, not in order of arrival. A test that cares
        // about arrival order has to call this after each push, and clearing the bits makes the
        // next call report only newer interrupts.
        std::vector<uint32_t> raised;
        for (uint32_t i = 0; i < 32; ++i) {
            if (intc.is_raised(i)) {
                raised.push_back(i);
                intc.clear(i);
            }
        }
        return raised;
    }

    uint32_t vram32(uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, &memory.vram[offset], 4);
        return v;
    }
    bool page_dirty(uint32_t offset) {
        // The dirty map has one bit per 4 KiB page, 64 pages to an element. Offset 0x5104 is page
        // 5, so bit 5 of element 0.
        uint32_t page = offset >> 12;
        return (memory.vram_dirty[page / 64] >> (page % 64)) & 1;
    }
};

TEST_F(CoreTest, ParameterStreamIsCollectedAndListsEndInOrder) {
    // The base has to be set before the list init, because the init is what loads TA_ITP_CURRENT
    // from it.
    reg_write(PVR_TA_ISP_BASE, 0x1000);
    list_init();
    EXPECT_EQ(reg_read(PVR_TA_ITP_CURRENT), 0x1000u);

    // The END words placed as second halves of 64-byte vertices are the trap here: a parser that
    // took a vertex as 32 bytes would close the list early and change both the interrupts and the
    // counts.
    std::vector<Block> stream = {
        // Opaque: an untextured polygon with a three-vertex strip.
        block(pcw(POLY, 0)),
        block(pcw(VTX, 0)),
        block(pcw(VTX, 0)),
        block(pcw(VTX, 0, PCW_END_OF_STRIP)),
        block(pcw(END, 0)),
        // Opaque modifier volume: one triangle of two blocks; the second half
        // would read as an end of list if it were taken for a parameter.
        block(pcw(POLY, 1)),
        block(pcw(VTX, 1)),
        block(pcw(END, 0)),
        block(pcw(END, 1)),
        // Translucent: textured with float colour, 64-byte vertices.
        block(pcw(POLY, 2, PCW_TEXTURED | FLOAT_COLOUR)),
        block(pcw(VTX, 0)),
        block(pcw(END, 0)),
        block(pcw(VTX, 0)),
        block(pcw(END, 0)),
        block(pcw(END, 0)),
        // Punch-through: a sprite with its one 64-byte vertex.
        block(pcw(SPRITE, 4)),
        block(pcw(VTX, 0)),
        block(pcw(END, 0)),
        block(pcw(END, 4)),
        // Translucent modifier volume, empty.
        block(pcw(POLY, 3)),
        block(pcw(END, 3)),
    };
    std::vector<uint32_t> raised;
    std::vector<uint32_t> expected_words;
    for (const Block& b : stream) {
        push(b);
        expected_words.insert(expected_words.end(), b.w, b.w + 8);
        // Polling after each block turns the bit set into a sequence, which is how the order 7, 8,
        // 9, 21, 10 can be checked, with 21 before 10.
        for (uint32_t i : take_raised()) raised.push_back(i);
    }
    EXPECT_EQ(raised, (std::vector<uint32_t>{7, 8, 9, 21, 10}));
    EXPECT_EQ(core.fifo.words, expected_words);
    EXPECT_EQ(core.fifo.ta_chunks, stream.size());
    EXPECT_EQ(core.fifo.ignored, 0u);
    EXPECT_EQ(core.fifo.list, TaFifo::NO_LIST);
    // The pointer moves 32 bytes per block, including second halves and end-of-list blocks: 21
    // blocks take it from 0x1000 to 0x12A0.
    EXPECT_EQ(reg_read(PVR_TA_ITP_CURRENT), 0x1000u + 32u * stream.size());

    // Rows are indexed by list number, so punch-through (4) comes last although the stream sends
    // it before list 3. The params column adds headers and vertices but not ends, and a 64-byte
    // parameter counts once: the translucent list has one header and two vertices, giving 3 from
    // five blocks.
    struct Expect {
        uint32_t polygons, sprites, modvols, vertices, params, ends;
    } expect[5] = {
        {1, 0, 0, 3, 4, 1},  // opaque
        {0, 0, 1, 1, 2, 1},  // opaque-mod
        {1, 0, 0, 2, 3, 1},  // translucent
        {0, 0, 1, 0, 1, 1},  // translucent-mod
        {0, 1, 0, 1, 2, 1},  // punch-through
    };
    for (uint32_t l = 0; l < 5; ++l) {
        const ListCounts& c = core.fifo.counts[l];
        SCOPED_TRACE(list_type_name(l));
        EXPECT_EQ(c.polygons, expect[l].polygons);
        EXPECT_EQ(c.sprites, expect[l].sprites);
        EXPECT_EQ(c.modvols, expect[l].modvols);
        EXPECT_EQ(c.vertices, expect[l].vertices);
        EXPECT_EQ(c.params, expect[l].params);
        EXPECT_EQ(c.ends, expect[l].ends);
    }
}

TEST_F(CoreTest, HeaderAndVertexSizes) {
    // Each header is followed by one vertex and an end of list. A 64-byte
    // header or vertex hides an end-of-list word in its second half; the list
    // ends only when the stream is followed at the right size.
    struct Case {
        uint32_t flags;
        bool header_64, vertex_64;
    } cases[] = {
        {0, false, false},
        {PCW_TEXTURED, false, false},
        {PCW_TEXTURED | FLOAT_COLOUR, false, true},
        {FLOAT_COLOUR, false, false},
        {PCW_TEXTURED | INTENSITY | PCW_OFFSET, true, false},
        {PCW_TEXTURED | INTENSITY, false, false},
        {INTENSITY | PCW_OFFSET, false, false},
        {1u << 6, false, false},                           // two volumes, untextured packed
        {1u << 6 | PCW_TEXTURED, false, true},             // two volumes, textured
        {1u << 6 | INTENSITY, true, false},                // two volumes, intensity
        {1u << 6 | PCW_TEXTURED | INTENSITY, true, true},  // both halves long
        {1u << 6 | PCW_TEXTURED | INTENSITY | PCW_OFFSET, true, true},
    };
    // The two interrupt checks catch opposite errors. If a size is taken as too short, the hidden
    // END closes the list and the first check fails; if too long, the final END is swallowed as
    // data and interrupt 7 never comes. The counts of 1 also rely on list init clearing the
    // previous case's counts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        list_init();
        take_raised();
        push(block(pcw(POLY, 0, c.flags)));
        if (c.header_64) push(block(pcw(END, 0)));
        push(block(pcw(VTX, 0)));
        if (c.vertex_64) push(block(pcw(END, 0)));
        EXPECT_TRUE(take_raised().empty());
        push(block(pcw(END, 0)));
        EXPECT_EQ(take_raised(), (std::vector<uint32_t>{7}));
        EXPECT_EQ(core.fifo.counts[0].vertices, 1u);
        EXPECT_EQ(core.fifo.counts[0].polygons, 1u);
    }
}

TEST_F(CoreTest, EndOfListWithNoListOpen) {
    // Values up to 7 cover the whole 3-bit list field. With no list open, an END naming lists 0 to
    // 4 still counts and raises that list's interrupt, while 5 to 7 do neither.
    for (uint32_t l = 0; l < 8; ++l) {
        SCOPED_TRACE(l);
        list_init();
        push(block(pcw(END, l)));
        std::vector<uint32_t> raised = take_raised();
        // Indexed by list number. The sequence is not regular: list 4, punch-through, raises 21
        // rather than 11.
        static const uint32_t irqs[5] = {7, 8, 9, 10, 21};
        if (l <= 4) {
            EXPECT_EQ(raised, (std::vector<uint32_t>{irqs[l]}));
            EXPECT_EQ(core.fifo.counts[l].ends, 1u);
        } else {
            EXPECT_TRUE(raised.empty());
            for (const ListCounts& c : core.fifo.counts) EXPECT_EQ(c.ends, 0u);
        }
    }
    // With a list open, the open list ends, whatever the word names.
    list_init();
    push(block(pcw(POLY, 2)));
    push(block(pcw(END, 0)));
    EXPECT_EQ(take_raised(), (std::vector<uint32_t>{9}));
}

TEST_F(CoreTest, ReservedTypesAndStrayVerticesAreIgnored) {
    list_init();
    // The parameter type sits in the top three bits of the control word; 3 and 6 are the reserved
    // values. Ignored blocks are still collected, so these two and the stray vertex leave 3 x 8 =
    // 24 words.
    push(block(3u << 29));
    push(block(6u << 29));
    push(block(pcw(VTX, 0)));
    EXPECT_EQ(core.fifo.ignored, 3u);
    EXPECT_EQ(core.fifo.words.size(), 24u);
    // A header naming list 6 is followed but counted nowhere.
    push(block(pcw(POLY, 6, PCW_TEXTURED | FLOAT_COLOUR)));
    push(block(pcw(VTX, 0)));
    push(block(pcw(END, 0)));  // second half
    push(block(pcw(END, 0)));
    EXPECT_TRUE(take_raised().empty());
    for (const ListCounts& c : core.fifo.counts) {
        EXPECT_EQ(c.params, 0u);
        EXPECT_EQ(c.vertices, 0u);
    }
    EXPECT_EQ(core.fifo.ignored, 3u);
    // Clip and object-list parameters count only while a list is open.
    push(block(pcw(CLIP, 0)));
    push(block(pcw(SPRITE, 0)));
    push(block(pcw(CLIP, 0)));
    EXPECT_EQ(core.fifo.counts[0].params, 2u);
}

TEST_F(CoreTest, StartRenderHandsOverWordsAndRaisesRenderDone) {
    list_init();
    push(block(pcw(POLY, 0)));
    push(block(pcw(END, 0)));
    take_raised();
    // Moves time off its starting point, so the due time below shows that the delay is added to
    // the current time.
    scheduler.run_until(1000);

    std::vector<std::vector<uint32_t>> seen;
    core.render_hook = [&](const std::vector<uint32_t>& words) { seen.push_back(words); };
    reg_write(PVR_STARTRENDER, 1);
    // The hook runs inside the register write, before any scheduler time passes. ASSERT stops the
    // test here, since the next lines index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], core.fifo.words);
    EXPECT_EQ(seen[0].size(), 16u);
    EXPECT_EQ(core.renders, 1u);
    EXPECT_EQ(reg_read(PVR_STARTRENDER), 0u);  // not stored

    // A render takes 200,000 plus 4 per collected word. Two blocks are 16 words, so started at
    // 1000 it is due at 201,064.
    uint64_t due = 1000 + 200'000 + 4 * 16;
    EXPECT_EQ(scheduler.due[core.render_event], due);
    scheduler.run_until(due - 1);
    std::vector<uint32_t> raised = take_raised();
    // Only interrupts 0, 1 and 2 belong to the render. Counting them, rather than comparing the
    // whole list, tolerates others raised while time runs.
    for (uint32_t i : {0u, 1u, 2u}) EXPECT_EQ(std::count(raised.begin(), raised.end(), i), 0);
    EXPECT_EQ(core.renders_done, 0u);
    scheduler.run_until(due);
    raised = take_raised();
    for (uint32_t i : {0u, 1u, 2u}) EXPECT_EQ(std::count(raised.begin(), raised.end(), i), 1);
    EXPECT_EQ(core.renders_done, 1u);
    // The words stay collected.
    EXPECT_EQ(core.fifo.words.size(), 16u);
}

TEST_F(CoreTest, StartRenderTwiceBeforeTheEvent) {
    std::vector<std::vector<uint32_t>> seen;
    core.render_hook = [&](const std::vector<uint32_t>& words) { seen.push_back(words); };
    list_init();
    Block first = block(pcw(POLY, 0), 0x100);
    push(first);
    reg_write(PVR_STARTRENDER, 1);
    // With 8 words collected this lies 200,032 after the first start. The second start moves the
    // same event later, so nothing may complete at this time.
    uint64_t first_due = scheduler.due[core.render_event];
    scheduler.run_until(50'000);
    Block second = block(pcw(VTX, 0), 0x200);
    push(second);
    reg_write(PVR_STARTRENDER, 1);
    // Without a list init the second render gets the first one's words again.
    ASSERT_EQ(seen.size(), 2u);
    std::vector<uint32_t> both(first.w, first.w + 8);
    both.insert(both.end(), second.w, second.w + 8);
    EXPECT_EQ(seen[1], both);

    // Restarted at 50,000 with 16 words, the event is due at 250,064. Two starts therefore end in
    // a single completion: renders reaches 2 and renders_done only 1.
    uint64_t due = 50'000 + 200'000 + 4 * 16;
    EXPECT_EQ(scheduler.due[core.render_event], due);
    scheduler.run_until(first_due);
    EXPECT_EQ(core.renders_done, 0u);
    scheduler.run_until(due + 1'000'000);
    EXPECT_EQ(core.renders_done, 1u);
    EXPECT_EQ(core.renders, 2u);
}

TEST_F(CoreTest, RenderHooksChainInInstallOrder) {
    std::string calls;
    // Each hook adds one letter derived from the word count: one block is 8 words, 8 / 8 = 1,
    // hence 'b' and 'B'. The case tells the hooks apart and the string shows their order.
    core.chain_render_hook([&](const std::vector<uint32_t>& w) { calls += char('a' + w.size() / 8); });
    core.chain_render_hook([&](const std::vector<uint32_t>& w) { calls += char('A' + w.size() / 8); });
    push(block(pcw(CLIP, 0)));
    reg_write(PVR_STARTRENDER, 1);
    EXPECT_EQ(calls, "bB");
}

TEST_F(CoreTest, SingleWordWritesGatherABlock) {
    list_init();
    // Address bits 2 to 4 choose the slot, so 0x40 to 0x58 fill slots 0 to 6 without sending
    // anything. The write to slot 7, here at 0x5C, is what submits the block.
    for (uint32_t i = 0; i < 7; ++i) core.write(PVR_TA_FIFO + 0x40 + 4 * i, i == 0 ? pcw(POLY, 0) : i, 4);
    EXPECT_EQ(core.fifo.ta_chunks, 0u);
    core.write(PVR_TA_FIFO + 0x5C, 77, 4);
    EXPECT_EQ(core.fifo.ta_chunks, 1u);
    EXPECT_EQ(core.fifo.words, (std::vector<uint32_t>{pcw(POLY, 0), 1, 2, 3, 4, 5, 6, 77}));
    // Slot 7 alone sends whatever the other slots still hold.
    core.write(PVR_TA_FIFO + 0x7FFFFC, pcw(END, 0), 4);
    // Now the END goes in slot 0 and slot 7 sends it, so this third block does close the list.
    // That is why interrupt 7 appears once.
    core.write(PVR_TA_FIFO + 0x00, pcw(END, 0), 4);
    core.write(PVR_TA_FIFO + 0x1C, 99, 4);
    ASSERT_EQ(core.fifo.ta_chunks, 3u);
    EXPECT_EQ(core.fifo.words[8], pcw(POLY, 0));  // a vertex-less second polygon
    EXPECT_EQ(core.fifo.words[15], pcw(END, 0));
    EXPECT_EQ(core.fifo.words[16], pcw(END, 0));
    EXPECT_EQ(core.fifo.words[23], 99u);
    EXPECT_EQ(take_raised(), (std::vector<uint32_t>{7}));
    EXPECT_EQ(reg_read(PVR_TA_ITP_CURRENT), 3u * 32u);
}

TEST_F(CoreTest, TaDataHookRunsOnceAndAThrowLeavesTheBlockUntaken) {
    int calls = 0;
    // The hook runs before the block is taken, so its exception leaves no words and no chunk count
    // behind. It is used up even though it threw: the later block and the eight single words, two
    // chunks in all, do not call it again.
    core.ta_data_hook = [&] {
        ++calls;
        throw std::runtime_error("stop");
    };
    EXPECT_THROW(push(block(pcw(CLIP, 0))), std::runtime_error);
    EXPECT_EQ(core.fifo.ta_chunks, 0u);
    EXPECT_TRUE(core.fifo.words.empty());
    push(block(pcw(CLIP, 0)));
    for (uint32_t i = 0; i < 8; ++i) core.write(PVR_TA_FIFO + 4 * i, 0, 4);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(core.fifo.ta_chunks, 2u);
}

TEST_F(CoreTest, CollectedWordsAreCapped) {
    // A guest that never initialises a list keeps sending: the words stop
    // growing at the cap while the stream is still followed and counted.
    const size_t blocks = TaFifo::MAX_WORDS / 8;
    Block clip = block(pcw(CLIP, 0));
    for (size_t i = 0; i < blocks + 2; ++i) push(clip);
    push(block(pcw(END, 0)));
    EXPECT_EQ(core.fifo.words.size(), TaFifo::MAX_WORDS);
    EXPECT_EQ(core.fifo.dropped_words, 24u);
    EXPECT_EQ(core.fifo.ta_chunks, blocks + 3);
    EXPECT_EQ(take_raised(), (std::vector<uint32_t>{7}));

    size_t handed = 0;
    core.render_hook = [&](const std::vector<uint32_t>& words) { handed = words.size(); };
    reg_write(PVR_STARTRENDER, 1);
    EXPECT_EQ(handed, TaFifo::MAX_WORDS);
    // The render time follows the capped words handed over, not the number of words the guest
    // sent.
    EXPECT_EQ(scheduler.due[core.render_event], scheduler.now + 200'000 + 4 * TaFifo::MAX_WORDS);

    // A list init empties the words (keeping their storage) and collecting resumes.
    list_init();
    EXPECT_GE(core.fifo.words.capacity(), TaFifo::MAX_WORDS);
    push(clip);
    EXPECT_EQ(core.fifo.words.size(), 8u);
    // The drop counter is a running total that list init leaves alone, unlike the words
    // themselves.
    EXPECT_EQ(core.fifo.dropped_words, 24u);
}

TEST_F(CoreTest, RegisterResetValues) {
    struct Case {
        uint32_t offset, value;
    } cases[] = {
        {0x000, 0x17FD11DB}, {0x004, 0x00000011}, {0x008, 0x00000007}, {0x07C, 0x0007DF77},
        {0x080, 0x00000007}, {0x098, 0x00402000}, {0x0A0, 0x00000020}, {0x0A4, 0x0000001F},
        {0x0A8, 0x15F28997}, {0x0E8, 0x00000108}, {0x0EC, 0x0000009D}, {0x0F0, 0x00150015},
        {0x0F4, 0x00000400}, {0x110, 0x00090639}, {0x11C, 0x000000FF},
    };
    // Comparing the number of nonzero registers with the table size makes the table exhaustive: a
    // register that gains a nonzero reset value fails here until it is listed.
    uint32_t nonzero = 0;
    for (uint32_t w : core.regs) nonzero += w != 0;
    EXPECT_EQ(nonzero, std::size(cases));
    for (const Case& c : cases) EXPECT_EQ(core.regs[c.offset / 4], c.value) << std::hex << c.offset;
}

TEST_F(CoreTest, RegisterWrites) {
    // ID and REVISION are read-only.
    reg_write(PVR_ID, 0);
    reg_write(PVR_REVISION, 0);
    EXPECT_EQ(reg_read(PVR_ID), 0x17FD11DBu);
    EXPECT_EQ(reg_read(PVR_REVISION), 0x11u);
    // A byte write replaces the whole word; a byte read returns it whole.
    reg_write(0x1F1, 0xAB, 1);
    EXPECT_EQ(core.regs[0x1F0 / 4], 0xABu);
    reg_write(0x1F0, 0x12345678);
    EXPECT_EQ(reg_read(0x1F3, 1), 0x12345678u);
    // Framebuffer addresses are masked; FB_R_SOF1 counts a frame swap.
    reg_write(PVR_FB_R_SOF1, 0xFFFFFFFF);
    reg_write(PVR_FB_R_SOF2, 0xFFFFFFFF);
    reg_write(PVR_FB_W_SOF1, 0xFFFFFFFF);
    reg_write(PVR_FB_W_SOF2, 0xFFFFFFFF);
    // The read addresses lose bits 24 and up, the write addresses keep bit 24, and both lose the
    // low two bits. Of the four writes above, only the one to FB_R_SOF1 adds to frame_swaps.
    EXPECT_EQ(reg_read(PVR_FB_R_SOF1), 0x00FFFFFCu);
    EXPECT_EQ(reg_read(PVR_FB_R_SOF2), 0x00FFFFFCu);
    EXPECT_EQ(reg_read(PVR_FB_W_SOF1), 0x01FFFFFCu);
    EXPECT_EQ(reg_read(PVR_FB_W_SOF2), 0x01FFFFFCu);
    EXPECT_EQ(core.frame_swaps, 1u);
    // Outside the register file and in the data areas: reads 0, writes ignored.
    EXPECT_EQ(core.read(PVR_REG_END, 4), 0u);
    EXPECT_EQ(core.read(PVR_REG_BASE - 4, 4), 0u);
    EXPECT_EQ(core.read(PVR_TA_FIFO, 4), 0u);
    EXPECT_EQ(core.read(PVR_TEXTURE, 4), 0u);
    core.write(0x12000000, 1, 4);
    core.write(PVR_REG_END, 1, 4);
    EXPECT_EQ(core.texture_words, 0u);
}

TEST_F(CoreTest, ListInitContinueAndSoftReset) {
    reg_write(PVR_TA_NEXT_OPB_INIT, 0x00200000);
    reg_write(PVR_TA_ISP_BASE, 0x00100000);
    push(block(pcw(POLY, 0)));
    reg_write(PVR_TA_LIST_INIT, 0x7FFFFFFF);  // bit 31 clear: nothing
    EXPECT_EQ(core.list_inits, 0u);
    EXPECT_EQ(core.fifo.words.size(), 8u);
    list_init();
    EXPECT_EQ(core.list_inits, 1u);
    EXPECT_TRUE(core.fifo.words.empty());
    EXPECT_EQ(core.fifo.list, TaFifo::NO_LIST);
    EXPECT_EQ(reg_read(PVR_TA_LIST_INIT), 0u);
    EXPECT_EQ(reg_read(PVR_TA_NEXT_OPB), 0x00200000u);
    EXPECT_EQ(reg_read(PVR_TA_ITP_CURRENT), 0x00100000u);

    push(block(pcw(POLY, 2)));
    // Continue drops the words and counts just as an init does, but needs no bit 31 here and is
    // not added to list_inits.
    reg_write(PVR_TA_LIST_CONT, 1);
    EXPECT_TRUE(core.fifo.words.empty());
    EXPECT_EQ(core.fifo.counts[2].polygons, 0u);
    EXPECT_EQ(core.list_inits, 1u);
    EXPECT_EQ(reg_read(PVR_TA_LIST_CONT), 0u);

    push(block(pcw(POLY, 2)));
    // Value 6 leaves bit 0 clear, so the collected block survives; the later write of 1 sets bit 0
    // and discards it.
    reg_write(PVR_SOFTRESET, 6);
    EXPECT_EQ(core.fifo.words.size(), 8u);
    reg_write(PVR_SOFTRESET, 1);
    EXPECT_TRUE(core.fifo.words.empty());
    EXPECT_EQ(reg_read(PVR_SOFTRESET), 1u);
    EXPECT_EQ(core.fifo.ta_chunks, 3u);  // never reset
}

TEST_F(CoreTest, SyncGeneratorRegistersAndPixelClock) {
    // Sync generator registers live in Spg: the core forwards the access both ways and its own
    // regs entry stays 0. A test or tool that looks at core.regs directly would not see them.
    reg_write(0x0D8, 0x020C0359);
    EXPECT_EQ(spg.load, 0x020C0359u);
    EXPECT_EQ(core.regs[0x0D8 / 4], 0u);
    EXPECT_EQ(reg_read(0x0D8), 0x020C0359u);
    spg.line = 42;
    EXPECT_EQ(reg_read(PVR_SPG_STATUS), 42u);
    reg_write(PVR_SPG_STATUS, 5);
    EXPECT_EQ(core.regs[PVR_SPG_STATUS / 4], 0u);
    reg_write(0x0D8, 0x01060359);

    scheduler.run_until(100);
    // Changing the 27 MHz bit recomputes the line period and restarts the line from the current
    // time, so the next event is at 100 + 6355. With the bit clear the period is about twice as
    // long, 12711.
    reg_write(PVR_FB_R_CTRL, PVR_FB_R_CTRL_27MHZ | 1);
    EXPECT_TRUE(spg.clock_27mhz);
    EXPECT_EQ(spg.line_period, 6355u);
    EXPECT_EQ(scheduler.due[spg.event_id], 100u + 6355u);
    // Keeping bit 23 leaves the sync generator alone.
    scheduler.run_until(200);
    reg_write(PVR_FB_R_CTRL, PVR_FB_R_CTRL_27MHZ | 2);
    // A restart at time 200 would have moved this to 200 + 6355. Guests may rewrite the other bits
    // of FB_R_CTRL without disturbing line timing.
    EXPECT_EQ(scheduler.due[spg.event_id], 100u + 6355u);
    EXPECT_EQ(reg_read(PVR_FB_R_CTRL), PVR_FB_R_CTRL_27MHZ | 2);
    reg_write(PVR_FB_R_CTRL, 0);
    EXPECT_FALSE(spg.clock_27mhz);
    EXPECT_EQ(spg.line_period, 12711u);
}

TEST_F(CoreTest, TexturePathWritesVideoMemory) {
    core.write(PVR_TEXTURE + 0x5104, 0xDEADBEEF, 4);
    EXPECT_EQ(vram32(0x5104), 0xDEADBEEFu);
    EXPECT_TRUE(page_dirty(0x5104));
    EXPECT_TRUE(memory.vram_dirty_any);
    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    core.write_block(PVR_TEXTURE + 0x200, words);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(vram32(0x200 + 4 * i), i + 1);
    // One single word plus a block of eight. Texture data bypasses the parameter FIFO, so
    // ta_chunks stays 0.
    EXPECT_EQ(core.texture_words, 9u);
    EXPECT_EQ(core.fifo.ta_chunks, 0u);
}

// A 4:2:0 macroblock of bytes (37 i + 11) mod 256 and its YUV422 texels, rows
// of eight U | Y0 << 8 | V << 16 | Y1 << 24 words, computed independently from
// the planes (U and V 8 x 8, Y 16 x 16 from four 8 x 8 quadrants).
uint8_t test_macroblock(uint32_t i) {
    // The cast supplies the mod 256. The step of 37 is odd, so 256 consecutive bytes are distinct
    // and a misplaced sample shows up.
    return uint8_t(i * 37 + 11);
}
// The input order is U (bytes 0-63), V (64-127), then the Y quadrants (128-383). The first word,
// 0xB04B8B0B, takes U from byte 0 (0x0B), Y0 from byte 128 (0x8B), V from byte 64 (0x4B) and Y1
// from byte 129 (0xB0). Rows come in pairs with the same U and V, since 4:2:0 has one chroma row
// per two rows of Y.
const uint32_t MACROBLOCK_TEXELS[16][8] = {
    {0xB04B8B0B, 0xFA70D530, 0x44951F55, 0x8EBA697A, 0xF0DFCB9F, 0x3A0415C4, 0x84295FE9, 0xCE4EA90E},
    {0xD84BB30B, 0x2270FD30, 0x6C954755, 0xB6BA917A, 0x18DFF39F, 0x62043DC4, 0xAC2987E9, 0xF64ED10E},
    {0x0073DB33, 0x4A982558, 0x94BD6F7D, 0xDEE2B9A2, 0x40071BC7, 0x8A2C65EC, 0xD451AF11, 0x1E76F936},
    {0x28730333, 0x72984D58, 0xBCBD977D, 0x06E2E1A2, 0x680743C7, 0xB22C8DEC, 0xFC51D711, 0x46762136},
    {0x509B2B5B, 0x9AC07580, 0xE4E5BFA5, 0x2E0A09CA, 0x902F6BEF, 0xDA54B514, 0x2479FF39, 0x6E9E495E},
    {0x789B535B, 0xC2C09D80, 0x0CE5E7A5, 0x560A31CA, 0xB82F93EF, 0x0254DD14, 0x4C792739, 0x969E715E},
    {0xA0C37B83, 0xEAE8C5A8, 0x340D0FCD, 0x7E3259F2, 0xE057BB17, 0x2A7C053C, 0x74A14F61, 0xBEC69986},
    {0xC8C3A383, 0x12E8EDA8, 0x5C0D37CD, 0xA63281F2, 0x0857E317, 0x527C2D3C, 0x9CA17761, 0xE6C6C186},
    {0x30EB0BAB, 0x7A1055D0, 0xC4359FF5, 0x0E5AE91A, 0x707F4B3F, 0xBAA49564, 0x04C9DF89, 0x4EEE29AE},
    {0x58EB33AB, 0xA2107DD0, 0xEC35C7F5, 0x365A111A, 0x987F733F, 0xE2A4BD64, 0x2CC90789, 0x76EE51AE},
    {0x80135BD3, 0xCA38A5F8, 0x145DEF1D, 0x5E823942, 0xC0A79B67, 0x0ACCE58C, 0x54F12FB1, 0x9E1679D6},
    {0xA81383D3, 0xF238CDF8, 0x3C5D171D, 0x86826142, 0xE8A7C367, 0x32CC0D8C, 0x7CF157B1, 0xC616A1D6},
    {0xD03BABFB, 0x1A60F520, 0x64853F45, 0xAEAA896A, 0x10CFEB8F, 0x5AF435B4, 0xA4197FD9, 0xEE3EC9FE},
    {0xF83BD3FB, 0x42601D20, 0x8C856745, 0xD6AAB16A, 0x38CF138F, 0x82F45DB4, 0xCC19A7D9, 0x163EF1FE},
    {0x2063FB23, 0x6A884548, 0xB4AD8F6D, 0xFED2D992, 0x60F73BB7, 0xAA1C85DC, 0xF441CF01, 0x3E661926},
    {0x48632323, 0x92886D48, 0xDCADB76D, 0x26D20192, 0x88F763B7, 0xD21CADDC, 0x1C41F701, 0x66664126},
};

TEST_F(CoreTest, YuvConverterKnownMacroblock) {
    reg_write(PVR_TA_YUV_TEX_BASE, 0x00003007);  // the low three bits are dropped
    reg_write(PVR_TA_YUV_TEX_CTRL, 0);           // a grid of one macroblock
    for (uint32_t i = 0; i < 384; i += 4) {
        // Packs four bytes little-endian, lowest index first. The last byte is cast before
        // shifting because uint8_t promotes to int, and a value of 0x80 or more shifted by 24
        // would reach the sign bit.
        uint32_t word = test_macroblock(i) | test_macroblock(i + 1) << 8 | test_macroblock(i + 2) << 16 |
                        uint32_t(test_macroblock(i + 3)) << 24;
        core.write(PVR_YUV + i, word, 4);
        // This is word 95 of 96. Texels are written only once a macroblock is complete, so
        // texture_words must still be 0 here and becomes 16 x 16 x 2 / 4 = 128 after the next
        // word.
        if (i == 376) {
            EXPECT_EQ(core.texture_words, 0u);  // the last word completes the macroblock
        }
    }
    EXPECT_EQ(core.yuv_words, 96u);
    EXPECT_EQ(core.texture_words, 128u);
    for (uint32_t r = 0; r < 16; ++r) {
        for (uint32_t k = 0; k < 8; ++k) {
            EXPECT_EQ(vram32(0x3000 + r * 32 + 4 * k), MACROBLOCK_TEXELS[r][k]) << r << " " << k;
        }
    }
    // The first word past the 16 rows of 32 bytes must be untouched.
    EXPECT_EQ(vram32(0x3000 + 16 * 32), 0u);
    EXPECT_TRUE(page_dirty(0x3000));
    EXPECT_EQ(reg_read(PVR_TA_YUV_TEX_CNT), 0u);
    EXPECT_EQ(core.yuv_pos, 0u);
}

TEST_F(CoreTest, YuvConverterGrid) {
    // 2 x 2 macroblocks, fed by channel-2 style blocks; macroblock n is filled
    // with the byte n + 1, so each of its texel words is (n + 1) x 0x01010101.
    reg_write(PVR_TA_YUV_TEX_BASE, 0x00020000);
    // Each size field holds the count minus one, so 0x0101 means 2 across and 2 down.
    reg_write(PVR_TA_YUV_TEX_CTRL, 0x0101);
    for (uint32_t n = 0; n < 4; ++n) {
        uint32_t fill = (n + 1) * 0x01010101u;
        const uint32_t words[8] = {fill, fill, fill, fill, fill, fill, fill, fill};
        // Twelve blocks of 32 bytes make the 384 bytes of one macroblock. The counter then steps
        // on and wraps to 0 after the fourth.
        for (uint32_t b = 0; b < 12; ++b) core.write_block(PVR_YUV, words);
        EXPECT_EQ(reg_read(PVR_TA_YUV_TEX_CNT), (n + 1) % 4);
    }
    const uint32_t stride = 64;  // two macroblocks of 16 texels of 2 bytes
    for (uint32_t n = 0; n < 4; ++n) {
        // Macroblocks go left to right, then down. For n = 3 this is 0x20000 + 32 + 16 x 64 =
        // 0x20420. Checking the four corner words of each is enough to expose a wrong stride or
        // origin.
        uint32_t first = 0x20000 + (n % 2) * 32 + (n / 2) * 16 * stride;
        uint32_t fill = (n + 1) * 0x01010101u;
        SCOPED_TRACE(n);
        EXPECT_EQ(vram32(first), fill);
        EXPECT_EQ(vram32(first + 28), fill);
        EXPECT_EQ(vram32(first + 15 * stride), fill);
        EXPECT_EQ(vram32(first + 15 * stride + 28), fill);
    }
    EXPECT_EQ(vram32(0x20000 + 32 * stride), 0u);
    EXPECT_EQ(core.yuv_words, 4u * 96u);
    EXPECT_EQ(core.texture_words, 4u * 128u);

    // Writing the control register starts the grid over, mid-macroblock too.
    core.write(PVR_YUV, 0x55555555, 4);
    // yuv_pos counts bytes, so one word gives 4.
    EXPECT_EQ(core.yuv_pos, 4u);
    reg_write(PVR_TA_YUV_TEX_CTRL, 0x0101);
    EXPECT_EQ(core.yuv_pos, 0u);
    EXPECT_EQ(core.yuv_block, 0u);
    // TA_YUV_TEX_CNT is read-only.
    reg_write(PVR_TA_YUV_TEX_CNT, 3);
    EXPECT_EQ(reg_read(PVR_TA_YUV_TEX_CNT), 0u);
}

// Numbers are hexadecimal with or without 0x, and any single character may separate them. Parsing
// stops at the first place where no number can be read and keeps what came before, so a null or
// unusable text gives an empty list.
TEST(PvrWatch, Parse) {
    struct Case {
        const char* text;
        std::vector<unsigned long> offsets;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"zz", {}},
        {"144", {0x144}},
        {"0x144", {0x144}},
        {"c8,144", {0xC8, 0x144}},
        {"14 44;50", {0x14, 0x44, 0x50}},
        {"14,", {0x14}},
        {"14,,44", {0x14}},  // exactly one separator
    };
    for (const Case& c : cases)
        EXPECT_EQ(switches::read_pvr_watch(c.text), c.offsets) << (c.text ? c.text : "null");
}

TEST_F(CoreTest, WatchTracesRegisterWrites) {
    zarn::test::ScopedSwitch watch("ZARN_PVR_WATCH", "1f8,1fc");
    // Makes the render count 1, which the expected lines then print.
    reg_write(PVR_STARTRENDER, 1);
    testing::internal::CaptureStderr();
    reg_write(0x1F8, 0x12345678, 2);
    // Offset 0x1F4 is not in the watch list, so this write must leave no line between the other
    // two.
    reg_write(0x1F4, 1);
    reg_write(0x1FC, 0xAB, 1);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "pvr watch: +1F8 <- 12345678 (size 2, renders 1)\n"
              "pvr watch: +1FC <- 000000AB (size 1, renders 1)\n");
    // At most 2000 lines per process.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2100; ++i) reg_write(0x1F8, i);
    text = testing::internal::GetCapturedStderr();
    // Two of the 2000 lines were used above, leaving 1998 of the 2100 writes visible. The limit is
    // shared by the whole process, so another test that prints watch lines before this one would
    // change the number.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1998);
}

}  // namespace
}  // namespace zarn::pvr
