/*
 * Reads and writes SPIR-V binaries as 32-bit words, splits a module into instructions with an
 * index from result id to instruction, and answers the counting questions the specializer tests
 * ask of it. withBlocksInOrderOf rebuilds a word stream with each function's blocks reordered
 * after a reference module, so modules that differ only in block order can be compared. validate
 * and optimize write the words into a fresh ScratchFolder, run spirv-val or spirv-opt through a
 * shell with standard error joined to the output, and read back any result while the folder still
 * exists. Instruction spans point into the words a Module was built from, so those words must
 * outlive the Module.
 */
#include "spirv_test_module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

namespace spirv_test {

Words readWords(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keep a partial last word's bytes out: the size in bytes is what matters to a parser.
    Words words((bytes.size() + 3) / 4, 0);
    // The buffer is rounded up so copying every byte fits, then cut back: 10 bytes are copied into
    // 3 words and 2 are kept.
    std::memcpy(words.data(), bytes.data(), bytes.size());
    words.resize(bytes.size() / 4);
    return words;
}

Words loadFixture(const std::string& relativePath) {
    return readWords(std::filesystem::path(SPIRV_FIXTURES) / relativePath);
}

void writeWords(const std::filesystem::path& path, std::span<const std::uint32_t> words) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size_bytes()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Module::Module(std::span<const std::uint32_t> words) {
    // A buffer shorter than the five header words gives an empty module with bound 0; otherwise
    // header word 3 is the id bound.
    if (words.size() < 5) return;
    idBound = words[3];
    for (std::size_t at = 5; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        // Each first word holds the word count in its high 16 bits and the opcode in its low 16; a
        // zero count would never advance and an overrun would read past the end, so both throw.
        if (count == 0 || at + count > words.size()) throw std::runtime_error("malformed module");
        Instruction instruction{words[at] & 0xFFFFu, words.subspan(at, count)};
        bool hasResult = false;
        bool hasType = false;
        spv::HasResultAndType(static_cast<spv::Op>(instruction.opcode), &hasResult, &hasType);
        // The result id sits at word 2 when a result type precedes it, else at word 1; byResult
        // maps it to the instruction's index in list.
        if (hasResult) byResult[instruction.words[hasType ? 2 : 1]] = list.size();
        list.push_back(instruction);
        at += count;
    }
}

std::size_t Module::count(std::uint32_t opcode) const {
    std::size_t n = 0;
    for (const Instruction& instruction : list)
        n += instruction.opcode == opcode;
    return n;
}

std::map<std::string, std::uint32_t> Module::names() const {
    std::map<std::string, std::uint32_t> result;
    for (const Instruction& instruction : list) {
        if (instruction.opcode != spv::OpName) continue;
        const char* text = reinterpret_cast<const char*>(instruction.words.data() + 2);
        // The string starts at word 2, and strnlen is bounded by the operand bytes, so a string
        // without a terminator stops at the instruction's end; a name given twice maps to the last
        // id named.
        result[std::string(text, strnlen(text, (instruction.words.size() - 2) * 4))] = instruction.words[1];
    }
    return result;
}

const Instruction* Module::definition(std::uint32_t id) const {
    auto found = byResult.find(id);
    return found == byResult.end() ? nullptr : &list[found->second];
}

std::size_t Module::blockCount() const { return count(spv::OpLabel); }

std::size_t Module::conditionalCount() const {
    std::size_t n = 0;
    for (const Instruction& instruction : list) {
        n += instruction.opcode == spv::OpBranchConditional ||
             (instruction.opcode == spv::OpSwitch && instruction.words.size() > 3);
    }
    return n;
}

std::multiset<std::uint32_t> Module::storedConstants() const {
    std::multiset<std::uint32_t> values;
    for (const Instruction& instruction : list) {
        if (instruction.opcode != spv::OpStore) continue;
        // Word 2 of OpStore is the id of the stored object.
        const Instruction* source = definition(instruction.words[2]);
        while (source &&
               ((source->opcode == spv::OpPhi && source->words.size() == 5) || source->opcode == spv::OpCopyObject)) {
            source = definition(source->words[3]);
        }
        // Word 3 is the constant's first literal word, so a wider constant adds only its low-order
        // word.
        if (source && source->opcode == spv::OpConstant) values.insert(source->words[3]);
    }
    return values;
}

Words withBlocksInOrderOf(std::span<const std::uint32_t> words, std::span<const std::uint32_t> reference) {
    std::map<std::uint32_t, std::size_t> rank;
    const Module referenceModule(reference);
    for (const Instruction& instruction : referenceModule.instructions()) {
        // emplace keeps a label's first rank, and rank.size() is read before insertion, so ranks
        // count up from 0 in reference order.
        if (instruction.opcode == spv::OpLabel) rank.emplace(instruction.words[1], rank.size());
    }
    const Module module(words);
    Words result(words.begin(), words.begin() + 5);
    std::vector<std::pair<std::size_t, Words>> blocks; // the current function's, with their ranks
    auto flushBlocks = [&] {
        std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& block : blocks)
            result.insert(result.end(), block.second.begin(), block.second.end());
        blocks.clear();
    };
    for (const Instruction& instruction : module.instructions()) {
        if (instruction.opcode == spv::OpLabel) {
            const auto found = rank.find(instruction.words[1]);
            // Unknown labels all get one rank above every known one, so the stable sort keeps
            // their own order: with reference %a,%b,%c, blocks %c,%x,%a rank 2,3,0 and come out
            // %a,%c,%x.
            blocks.push_back({found == rank.end() ? rank.size() : found->second, {}});
        } else if (instruction.opcode == spv::OpFunctionEnd) {
            // Flushing before OpFunctionEnd is appended puts it after the function's blocks;
            // OpFunction and parameters before the first label already went straight into result,
            // since blocks was empty.
            flushBlocks();
        }
        Words& into = blocks.empty() ? result : blocks.back().second;
        into.insert(into.end(), instruction.words.begin(), instruction.words.end());
    }
    // Writes out blocks left after a last function that has no OpFunctionEnd.
    flushBlocks();
    return result;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "spirv_specializer_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so folder is set only after it succeeds.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(folder, ignored);
}

namespace {

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

ToolResult run(const std::string& commandLine) {
    ToolResult result;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    // When popen fails, status stays -1 and output stays empty.
    if (!pipe) return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    // A child ended by a signal also reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace

ToolResult validate(std::span<const std::uint32_t> words, const std::string& environment) {
    ScratchFolder scratch;
    writeWords(scratch.file("module.spv"), words);
    return run(quoted(SPIRV_VAL_PROGRAM) + " --target-env " + environment + " " +
               quoted(scratch.file("module.spv").string()));
}

std::optional<Words> optimize(std::span<const std::uint32_t> words, const std::vector<std::string>& arguments,
                              std::string* failure, const std::string& environment) {
    ScratchFolder scratch;
    writeWords(scratch.file("in.spv"), words);
    std::string commandLine = quoted(SPIRV_OPT_PROGRAM) + " --target-env=" + environment;
    for (const std::string& argument : arguments)
        commandLine += " " + quoted(argument);
    commandLine += " " + quoted(scratch.file("in.spv").string()) + " -o " + quoted(scratch.file("out.spv").string());
    ToolResult result = run(commandLine);
    if (result.status != 0) {
        // On a nonzero exit, the tool's combined output is all the caller gets.
        if (failure) *failure = result.output;
        return std::nullopt;
    }
    // The output is read while scratch still exists; the folder is removed on return.
    return readWords(scratch.file("out.spv"));
}

} // namespace spirv_test
