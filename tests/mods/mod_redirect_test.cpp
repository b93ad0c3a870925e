// Redirection of base functions: the entry bytes written and written back,
// the protection of the code pages around them, replacements by mods, and the
// regeneration of hooked base functions.

#include "code_mod_fixture.h"

#include "drummet/mod_redirect.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace code_mod_test;

// Base functions as the translated game's are built: on 16-byte boundaries,
// each longer than the 16 bytes a redirect may touch.
#define REDIRECTABLE __attribute__((noinline, aligned(16)))
// Each base function appends its own name to `calls`, so a test can tell whether the original body
// ran or whether a redirect or regeneration took its place. The register arithmetic gives the body
// some length beyond the patched entry.
REDIRECTABLE void base_sum(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = ctx->r4 + ctx->r5 + 0x12345;
    ctx->r3 = ctx->r4 ^ 0x6789ABull;
    calls.push_back("base sum");
}
REDIRECTABLE void base_other(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = ctx->r4 * 3 + 0x54321;
    ctx->r3 = ctx->r5 ^ 0x1234567ull;
    calls.push_back("base other");
}
REDIRECTABLE void base_third(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = ctx->r6 * 5 + 0x13579;
    calls.push_back("base third");
}

// Registered in SetUp as the base export "mod_redirect_record", which the replacing mod binds to
// import 0. A "mod" entry in `calls` therefore shows that the replacement ran in place of the base
// body.
void record_import(std::uint8_t*, GuestContext*) { calls.push_back("mod"); }
void record_entry_hook(std::uint8_t*, GuestContext*) { calls.push_back("entry hook"); }
void record_return_hook(std::uint8_t*, GuestContext*) { calls.push_back("return hook"); }

// Protection of the page holding `address`, as the kernel reports it ("r-xp").
std::string page_protection(const void* address) {
    // Each maps line starts with a hex range "start-end" and then the protection field. The end is
    // exclusive, so an address equal to one range's end belongs to the next mapping.
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, protection;
        fields >> range >> protection;
        // The text before the '-' is the start and the text after it is the end, both parsed as
        // base 16.
        const std::uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (value >= start && value < end) return protection;
    }
    return "unmapped";
}

// Swaps the bytes of an instruction word, so that 0x03E00008 (jr ra) is stored as 0x0800E003 in
// the function's words.
std::uint32_t rom_word(std::uint32_t instruction) { return __builtin_bswap32(instruction); }

// A live mod whose function 0 ("jal import 0; nop; jr ra; nop") calls the
// recorder, replacing the base function at `target_ram`.
Pellarin::RecompProgram replacing_program(std::uint32_t target_section_rom, std::uint32_t target_ram) {
    Pellarin::RecompProgram program;
    Pellarin::RecompSection section;
    // The section is 16 bytes long, exactly the four words of the single function at the same
    // address.
    section.ram_address = 0x81000000;
    section.size = 16;
    // Binds the call at the section's first word to symbol 0 of the import section. That symbol is
    // the import added below.
    section.relocations.push_back(call_reloc(0x81000000, Pellarin::import_section, 0, true));
    program.sections.push_back(section);
    Pellarin::RecompFunction function;
    function.ram_address = 0x81000000;
    // The words are jal with an empty target (filled by the relocation), a nop delay slot, jr ra,
    // and another nop delay slot.
    function.words = {rom_word(0x0C000000), 0, rom_word(0x03E00008), 0};
    function.name = "replacement";
    program.add_function(function);
    program.add_dependency("*");
    program.add_import("mod_redirect_record", 0);
    // Makes function 0 of this program replace the base function at the given section ROM and RAM
    // address. The last field is the flags word, left at 0 here.
    program.replacements.push_back({0, target_section_rom, target_ram, 0});
    return program;
}

// The base section of these tests: three redirectable functions, the third of
// size 0 in `sized_table` when asked, with a relocation inside each function
// and one after them.
RelocationRecord relocs[] = {{0x04, 4, 0, 0x40}, {0x24, 4, 0, 0x00}, {0x44, 5, 0, 0x20}, {0x70, 4, 0, 0x00}};
// Three 0x20-byte functions at offsets 0x00, 0x20 and 0x40. The relocations at 0x04, 0x24 and 0x44
// fall inside them, and the one at 0x70 lies past all three.
FunctionRecord functions[] = {{&base_sum, 0x00, 0x20}, {&base_other, 0x20, 0x20}, {&base_third, 0x40, 0x20}};
// A 0x80-byte section at base_rom / base_ram holding the 3 functions and 4 relocations above.
SectionRecord sections[] = {{base_rom, base_ram, 0x80, functions, 3, relocs, 4, 0}};

class ModRedirect : public CodeModTest {
protected:
    void SetUp() override {
        CodeModTest::SetUp();
        // `functions` is shared by every test, and one test sets the third size to 0. Resetting it
        // here keeps that change from leaking into later tests.
        functions[2].size = 0x20;
        register_sections(sections, 1, 1);
        init_overlays();
        // The name must match the import added in replacing_program, or the mod's call has nothing
        // to bind to.
        register_base_export("mod_redirect_record", &record_import);
    }
    ModRecord& replacing_mod(const std::string& id, std::uint32_t target_ram) {
        ModRecord& mod = add_mod(id, id + ".zvk", replacing_program(base_rom, target_ram));
        // Only the code handle is created here. Each test calls resolve_code_mod itself, so it can
        // choose the mod index and the patch map.
        EXPECT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
        return mod;
    }
};

TEST_F(ModRedirect, mod_redirect_replacement_is_undone_at_unload) {
    // The entry-byte checks below rely on base_sum starting on a 16-byte boundary, which
    // REDIRECTABLE asks for.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(&base_sum) % 16, 0u);
    const auto before = entry_bytes(&base_sum);
    ModRecord& mod = replacing_mod("replacer", base_ram);
    ASSERT_EQ(manager.resolve_code_mod(mod, 0, {}, detail), CodeModLoadError::Good) << detail;

    const auto after = entry_bytes(&base_sum);
    // The bytes 48 B8 are mov rax, imm64. Bytes 2 to 9 hold the replacement's address, and FF E0
    // at 10 and 11 is jmp rax, so the redirect writes 12 bytes.
    EXPECT_EQ(after[0], 0x48);
    EXPECT_EQ(after[1], 0xB8);
    std::uint64_t target = 0;
    std::memcpy(&target, after.data() + 2, 8);
    EXPECT_EQ(target, reinterpret_cast<std::uint64_t>(mod.code_handle->find_function(0)));
    EXPECT_EQ(after[10], 0xFF);
    EXPECT_EQ(after[11], 0xE0);
    EXPECT_TRUE(std::equal(after.begin() + 12, after.end(), before.begin() + 12)) << "bytes 12 to 15 keep";
    // The page is writable only while the bytes are written; afterwards it is back to read and
    // execute.
    EXPECT_EQ(page_protection(reinterpret_cast<void*>(&base_sum)), "r-xp");
    ASSERT_EQ(manager.redirect_table.size(), 1u);
    EXPECT_EQ(manager.redirect_table.at(&base_sum).mod_id, "replacer");

    GuestContext ctx{};
    // The call lands in the mod, whose jal reaches record_import. Only "mod" is recorded; the base
    // body never runs.
    base_sum(nullptr, &ctx);
    EXPECT_EQ(calls, (std::vector<std::string>{"mod"}));

    // Unloading writes all 16 saved bytes back and empties the redirect table. The base body then
    // runs again.
    manager.unload_mods();
    EXPECT_EQ(entry_bytes(&base_sum), before);
    EXPECT_TRUE(manager.redirect_table.empty());
    EXPECT_EQ(page_protection(reinterpret_cast<void*>(&base_sum)), "r-xp");
    calls.clear();
    base_sum(nullptr, &ctx);
    EXPECT_EQ(calls, (std::vector<std::string>{"base sum"}));
}

TEST_F(ModRedirect, mod_redirect_second_replacement_of_one_function_conflicts) {
    // base_ram + 0x20 is the entry of base_other.
    ModRecord& first = replacing_mod("first", base_ram + 0x20);
    ASSERT_EQ(manager.resolve_code_mod(first, 0, {}, detail), CodeModLoadError::Good) << detail;
    const auto redirected = entry_bytes(&base_other);
    ModRecord& second = replacing_mod("second", base_ram + 0x20);
    // The second mod, at index 1, is refused with ModConflict. The detail names the mod that
    // already holds the function, and that mod's jump stays in place.
    EXPECT_EQ(manager.resolve_code_mod(second, 1, {}, detail), CodeModLoadError::ModConflict);
    EXPECT_EQ(detail, "first");
    EXPECT_EQ(entry_bytes(&base_other), redirected) << "the function keeps the first mod's code";
}

TEST_F(ModRedirect, mod_redirect_replacement_faults) {
    // No section at that ROM address.
    ModRecord& lost = add_mod("lost", "lost.zvk", replacing_program(0x9999, base_ram));
    ASSERT_EQ(manager.create_code_handle(lost, 0, detail), CodeModLoadError::Good) << detail;
    EXPECT_EQ(manager.resolve_code_mod(lost, 0, {}, detail), CodeModLoadError::InvalidFunctionReplacement);
    EXPECT_EQ(detail, "section: 0x9999 func: 0x80100000");

    // The project's own patch of the function, without the flag that allows it.
    ModRecord& patched = replacing_mod("patched", base_ram + 0x40);
    // Mapping base_third to a patch index marks it as a function the project patches itself.
    const std::unordered_map<GuestFunction*, PatchFunctionIndex> patches{{&base_third, {0, 0}}};
    EXPECT_EQ(manager.resolve_code_mod(patched, 1, patches, detail), CodeModLoadError::BaseRecompConflict);
    EXPECT_EQ(detail, "section: 0x1000 func: 0x80100040");
    // With flags set to 1 the same replacement is allowed over the project's patch. The retry runs
    // after unload_mods.
    patched.program.replacements[0].flags = 1;
    manager.unload_mods();
    EXPECT_EQ(manager.resolve_code_mod(patched, 1, patches, detail), CodeModLoadError::Good) << detail;
}

// Two pages of code made here, so that a function can start 8 bytes before
// the boundary between them.
class CodePages {
public:
    // Two read-write anonymous pages are filled with 0xCC, so a jump into any byte not written by
    // write_setter traps.
    CodePages() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* mapped = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On mmap failure base_ stays null. The tests assert on base() before writing anything.
        base_ = mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
        if (base_ != nullptr) std::memset(base_, 0xCC, 2 * page_); // int3
    }
    ~CodePages() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    CodePages(const CodePages&) = delete;
    CodePages& operator=(const CodePages&) = delete;

    // "mov qword [rsi + 16], value; ret": sets the caller's r2.
    GuestFunction* write_setter(std::size_t offset, std::int8_t value) {
        // Encodes mov qword [rsi+0x10], imm32 followed by ret, nine bytes in all. The second
        // argument is the context, and only the immediate's low byte comes from `value`.
        const std::uint8_t code[] = {0x48, 0xC7, 0x46, 0x10, static_cast<std::uint8_t>(value), 0, 0, 0, 0xC3};
        std::memcpy(base_ + offset, code, sizeof code);
        return reinterpret_cast<GuestFunction*>(base_ + offset);
    }
    // Drops write access, so redirect_function and restore_function must lift and restore the
    // protection themselves.
    bool seal() { return mprotect(base_, 2 * page_, PROT_READ | PROT_EXEC) == 0; }
    std::uint8_t* base() const { return base_; }
    std::size_t page() const { return page_; }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t page_ = 0;
};

void sets_r2_to_99(std::uint8_t*, GuestContext* ctx) { ctx->r2 = 99; }

TEST(mod_redirect, mod_redirect_across_a_page_boundary) {
    CodePages pages;
    ASSERT_NE(pages.base(), nullptr);
    // At page - 8 the 9-byte setter, and the 16 bytes a redirect may touch, straddle both pages.
    // Both pages must be made writable, then sealed again.
    GuestFunction* function = pages.write_setter(pages.page() - 8, 7);
    ASSERT_TRUE(pages.seal());
    GuestContext ctx{};
    function(nullptr, &ctx);
    ASSERT_EQ(ctx.r2, 7u);
    const auto before = entry_bytes(function);

    // Both pages read r-xp after the write, showing that the protection of each page was put back.
    ASSERT_TRUE(redirect_function(function, &sets_r2_to_99));
    EXPECT_EQ(page_protection(pages.base()), "r-xp");
    EXPECT_EQ(page_protection(pages.base() + pages.page()), "r-xp");
    function(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 99u);

    // Writes back the 16 bytes saved before the redirect, so the setter stores 7 again.
    ASSERT_TRUE(restore_function(function, before));
    EXPECT_EQ(page_protection(pages.base() + pages.page()), "r-xp");
    function(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 7u);
}

// A second thread keeps calling a function at 0x100 on the same page while the entry at 0 is
// rewritten. If the page lost execute permission during a write, that thread would fault.
TEST(mod_redirect, mod_redirect_while_another_thread_runs_code_on_the_page) {
    CodePages pages;
    ASSERT_NE(pages.base(), nullptr);
    GuestFunction* patched = pages.write_setter(0, 7);
    GuestFunction* neighbour = pages.write_setter(0x100, 5);
    ASSERT_TRUE(pages.seal());
    const auto before = entry_bytes(patched);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> runs{0};
    std::thread runner([&] {
        GuestContext ctx{};
        while (!stop.load(std::memory_order_relaxed)) {
            neighbour(nullptr, &ctx);
            runs.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Waits until the runner has executed at least once, so that the 500 rewrites overlap its
    // calls.
    while (runs.load() == 0)
        std::this_thread::yield();
    bool all_written = true;
    for (int i = 0; i < 500; ++i) {
        // The call comes before && so that it runs on every pass, even after an earlier failure.
        all_written = redirect_function(patched, &sets_r2_to_99) && all_written;
        all_written = restore_function(patched, before) && all_written;
    }
    stop = true;
    runner.join();
    EXPECT_TRUE(all_written);
    // Each pass ends with a restore, so the original bytes are expected.
    EXPECT_EQ(entry_bytes(patched), before);
    EXPECT_EQ(page_protection(pages.base()), "r-xp");
}

TEST_F(ModRedirect, mod_redirect_collects_each_hooked_function_once_with_its_relocations) {
    // Each hook gives ROM, RAM, a return flag, a slot and its owners. base_sum gets a return hook
    // in slot 1 and an entry hook in slot 0; base_other gets an entry hook in slot 2.
    const std::vector<BaseHook> hooks = {{base_rom, base_ram, true, 1, {}},
                                         {base_rom, base_ram, false, 0, {}},
                                         {base_rom, base_ram + 0x20, false, 2, {}}};
    HookRegenerationInput input;
    // An empty failure list means every hook was found.
    ASSERT_TRUE(collect_hooked_base_functions(hooks, get_section_rom_map(), {}, input).empty());
    ASSERT_EQ(input.sections.size(), 1u);
    EXPECT_EQ(input.sections[0].rom, base_rom);
    EXPECT_EQ(input.sections[0].ram, base_ram);
    EXPECT_TRUE(input.sections[0].relocatable);
    ASSERT_EQ(input.functions.size(), 2u);
    EXPECT_EQ(input.functions[0].offset, 0x00u);
    EXPECT_EQ(input.functions[1].offset, 0x20u);
    // base_sum appears once although two hooks name it, and base_third, which has no hook, is left
    // out.
    EXPECT_EQ(input.host_functions, (std::vector<GuestFunction*>{&base_sum, &base_other}));
    // Only relocations inside collected functions are kept: 0x04 and 0x24. The one at 0x44 belongs
    // to base_third, and 0x70 lies outside every function.
    ASSERT_EQ(input.relocations.size(), 2u);
    EXPECT_EQ(input.relocations[0].offset, 0x04u);
    EXPECT_EQ(input.relocations[0].target_offset, 0x40u);
    EXPECT_EQ(input.relocations[1].offset, 0x24u);
    // Keys are indices into input.functions and values are hook slots. Function 1 is base_other
    // with slot 2, and the single return hook is function 0 with slot 1.
    EXPECT_EQ(input.entry_hooks, (std::unordered_map<std::uint64_t, std::uint64_t>{{0, 0}, {1, 2}}));
    EXPECT_EQ(input.return_hooks, (std::unordered_map<std::uint64_t, std::uint64_t>{{0, 1}}));
}

TEST_F(ModRedirect, mod_redirect_hook_collection_faults) {
    HookRegenerationInput input;
    std::vector<ModLoadFailure> failures =
        collect_hooked_base_functions({{0x7000, base_ram, false, 0, {}}}, get_section_rom_map(), {}, input);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].mod_id, "");
    EXPECT_EQ(failures[0].error, ModLoadError::FailedToLoadCode);
    EXPECT_EQ(failures[0].detail, "Function to be hooked does not exist: section: 0x7000 func: 0x80100000");

    input = {};
    failures =
        collect_hooked_base_functions({{base_rom, base_ram + 0x10, false, 0, {}}}, get_section_rom_map(), {}, input);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].detail, "Function to be hooked does not exist: section: 0x1000 func: 0x80100010");

    // A size of 0 makes base_third unhookable; SetUp restores the size for later tests.
    functions[2].size = 0;
    input = {};
    const std::vector<BaseHook> hooks = {{base_rom, base_ram, false, 0, {}}, {base_rom, base_ram + 0x40, false, 1, {}}};
    // One good and one bad hook produce a single failure and no hook handle, so the valid hook on
    // base_sum is not applied either.
    failures = manager.apply_base_hooks(hooks, get_section_rom_map(), {}, {});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].detail, "Function is not hookable: section: 0x1000 func: 0x80100040");
    EXPECT_EQ(manager.base_hook_handle, nullptr);
}

TEST_F(ModRedirect, mod_redirect_regenerates_a_function_hooked_at_entry_and_return_once) {
    // The hook image holds "jr ra; nop" for the first base function.
    std::vector<std::uint8_t> image(base_rom + 0x80, 0);
    const std::uint8_t jr_ra[] = {0x03, 0xE0, 0x00, 0x08};
    std::memcpy(image.data() + base_rom, jr_ra, sizeof jr_ra);
    const auto before = entry_bytes(&base_sum);
    resize_hook_slots(2);
    set_hook_slot_order(1, 1);
    // Puts record_entry_hook in slot 0 and record_return_hook in slot 1, matching the slots of the
    // two hooks below.
    add_hook(0, 0, &record_entry_hook);
    add_hook(1, 0, &record_return_hook);
    const std::vector<BaseHook> hooks = {{base_rom, base_ram, false, 0, {}}, {base_rom, base_ram, true, 1, {}}};
    ASSERT_TRUE(manager.apply_base_hooks(hooks, get_section_rom_map(), {}, image).empty());
    ASSERT_NE(manager.base_hook_handle, nullptr);
    // The entry hook and the return hook on base_sum share a single regenerated function.
    EXPECT_EQ(manager.regenerated_entries.size(), 1u) << "one regeneration for both hooks";
    EXPECT_EQ(page_protection(reinterpret_cast<void*>(&base_sum)), "r-xp");

    GuestContext ctx{};
    base_sum(nullptr, &ctx);
    // The regenerated body is the image's jr ra, so "base sum" is never recorded; only the entry
    // hook and then the return hook run.
    EXPECT_EQ(calls, (std::vector<std::string>{"entry hook", "return hook"}));

    manager.unload_mods();
    // Unload puts base_sum's original entry back before the regenerated code and hook slots are
    // released.
    EXPECT_EQ(entry_bytes(&base_sum), before) << "unload leaves no jump into released code or empty slots";
}

// A hooked base function whose bytes cannot be regenerated fails the load
// of every mod that hooks a base function, each named, in the order asked.
TEST_F(ModRedirect, hook_owner_named_when_regeneration_fails) {
    // The hook image holds "teq zero, zero; jr ra; nop" for the first base
    // function: trap instructions are refused.
    std::vector<std::uint8_t> image(base_rom + 0x80, 0);
    // teq zero, zero (0x00000034) is followed by jr ra. Regeneration refuses the trap word.
    const std::uint8_t words[] = {0x00, 0x00, 0x00, 0x34, 0x03, 0xE0, 0x00, 0x08};
    std::memcpy(image.data() + base_rom, words, sizeof words);
    const auto before = entry_bytes(&base_sum);
    resize_hook_slots(2);
    add_hook(0, 0, &record_entry_hook);
    add_hook(1, 0, &record_return_hook);
    // beta owns both hooks and alpha owns one. The failures list each owner once, in order of
    // first appearance: beta, then alpha.
    const std::vector<BaseHook> hooks = {{base_rom, base_ram, false, 0, {"beta"}},
                                         {base_rom, base_ram, true, 1, {"alpha", "beta"}}};
    const std::vector<ModLoadFailure> failures = manager.apply_base_hooks(hooks, get_section_rom_map(), {}, image);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].mod_id, "beta");
    EXPECT_EQ(failures[1].mod_id, "alpha");
    for (const ModLoadFailure& failure : failures) {
        EXPECT_EQ(failure.error, ModLoadError::FailedToLoadCode);
        EXPECT_NE(failure.detail.find("Unhandled instruction: teq"), std::string::npos) << failure.detail;
    }
    // When regeneration fails, no hook handle is kept and base_sum's entry stays untouched.
    EXPECT_EQ(manager.base_hook_handle, nullptr);
    EXPECT_EQ(entry_bytes(&base_sum), before) << "nothing redirected";
}

TEST_F(ModRedirect, mod_redirect_builds_the_regeneration_program) {
    // Each byte holds its index mod 256, so any copied word shows where in the image it came from.
    std::vector<std::uint8_t> image(base_rom + 0x80);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i);
    HookRegenerationInput input;
    input.sections = {{base_rom, base_ram, 0, 0, 0, true}};
    // The function at 0x00 is 8 bytes (two words) and the one at 0x20 is 4 bytes (one word).
    input.functions = {{0x00, 0x8}, {0x20, 0x4}};
    input.relocations = {{0x04, 0xFFFC, 3, 4}, {0x24, 0, 0x40, 4}};
    Pellarin::RecompProgram program;
    build_base_patch_context(program, input, image);
    // The program's ROM is the whole image, not just the hooked functions.
    EXPECT_EQ(program.rom, image);
    ASSERT_EQ(program.sections.size(), 1u);
    EXPECT_EQ(program.sections[0].name, "patch_section_0");
    EXPECT_TRUE(program.sections[0].relocatable);
    ASSERT_EQ(program.functions.size(), 2u);
    EXPECT_EQ(program.functions[1].name, "patch_function_1");
    // Addresses are the section base plus the function offset: 0x80100000 + 0x20 for RAM and
    // 0x1000 + 0x20 for ROM.
    EXPECT_EQ(program.functions[1].ram_address, base_ram + 0x20);
    EXPECT_EQ(program.functions[1].rom_address, base_rom + 0x20);
    // Words keep the image's byte order.
    std::uint32_t expected[2];
    // The words are copied from the image unswapped, unlike rom_word's swap for the mod's code.
    std::memcpy(expected, image.data() + base_rom, 8);
    EXPECT_EQ(program.functions[0].words, (std::vector<std::uint32_t>{expected[0], expected[1]}));
    ASSERT_EQ(program.sections[0].relocations.size(), 2u);
    // A relocation's section offset 0x04 becomes the address base_ram + 4.
    EXPECT_EQ(program.sections[0].relocations[0].address, base_ram + 4);
    EXPECT_EQ(program.sections[0].relocations[0].symbol_index, 3u) << "an event keeps its index";
    EXPECT_EQ(program.sections[0].relocations[1].symbol_index, 0u);
    EXPECT_TRUE(program.sections[0].relocations[1].reference);
    // Looking up base_ram + 0x20 finds exactly the second patch function.
    EXPECT_EQ(program.functions_at(base_ram + 0x20).size(), 1u);
}

} // namespace
