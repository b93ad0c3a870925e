#pragma once
// Reading SPIR-V modules in the specializer tests, independently of the code
// under test: a plain walk over the words, opcode facts from the SPIR-V
// headers, and the spirv-val and spirv-opt programs of spirv-tools.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace spirv_test {

using Words = std::vector<std::uint32_t>;

// A committed fixture, by its path below tests/fixtures/spirv_specializer.
Words loadFixture(const std::string& relativePath);

struct Instruction {
    std::uint32_t opcode;
    std::span<const std::uint32_t> words; // first word included
};

class Module {
public:
    explicit Module(std::span<const std::uint32_t> words);

    const std::vector<Instruction>& instructions() const { return list; }
    std::uint32_t bound() const { return idBound; }
    std::size_t count(std::uint32_t opcode) const;
    // OpName strings -> ids.
    std::map<std::string, std::uint32_t> names() const;
    // The instruction whose result is `id`, if any.
    const Instruction* definition(std::uint32_t id) const;
    bool defines(std::uint32_t id) const { return definition(id) != nullptr; }
    // Blocks: the OpLabel count.
    std::size_t blockCount() const;
    // OpBranchConditional plus OpSwitch with at least one case: the branches
    // still left to decide.
    std::size_t conditionalCount() const;
    // The literal words of every constant an OpStore writes, seen through
    // OpPhi with one pair and OpCopyObject; a store of anything else adds
    // nothing.
    std::multiset<std::uint32_t> storedConstants() const;

private:
    std::vector<Instruction> list;
    std::map<std::uint32_t, std::size_t> byResult;
    std::uint32_t idBound = 0;
};

// The module with the blocks of each function put in the order their labels
// have in `reference`; blocks whose labels `reference` lacks go last, in
// their own order. Everything else stays where it is.
Words withBlocksInOrderOf(std::span<const std::uint32_t> words, std::span<const std::uint32_t> reference);

struct ToolResult {
    int status = -1;
    std::string output; // standard output and error together
};

// A folder of its own for one test's files, removed with the object.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path file(const std::string& name) const { return folder / name; }

private:
    std::filesystem::path folder;
};

void writeWords(const std::filesystem::path& path, std::span<const std::uint32_t> words);
Words readWords(const std::filesystem::path& path);

// spirv-val --target-env `environment` on the words.
ToolResult validate(std::span<const std::uint32_t> words, const std::string& environment = "vulkan1.0");
// spirv-opt for `environment` with `arguments` (each passed as one argument)
// on the words; nullopt (with the tool's output in `failure`) when it fails.
std::optional<Words> optimize(std::span<const std::uint32_t> words, const std::vector<std::string>& arguments,
                              std::string* failure = nullptr, const std::string& environment = "vulkan1.0");

} // namespace spirv_test
