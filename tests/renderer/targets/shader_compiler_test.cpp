// The shader compiler as this platform has it: the argument lists it would
// pass for each profile and format, a set-up that does not fail for the
// missing compiler, compile and link that leave their output alone, and the
// two errors of checkDxcResult over a faked operation result.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "targets/shader_compiler.h"

namespace {

using Tarvis::RenderShaderFormat;

// Each row fixes the whole argument list for one profile and format, order included, so an extra,
// missing or reordered flag fails the row. In the SPIR-V rows only the "vs" profile gets
// -fvk-invert-y, and only the "lib" profile gets the target environment and the ray-tracing
// extension. An UNKNOWN format expects an empty list.
TEST(ShaderCompilerArguments, shader_compiler_arguments_per_profile_and_format) {
    struct Row {
        std::u16string profile;
        RenderShaderFormat format;
        std::vector<std::u16string> arguments;
    };
    const Row rows[] = {
        {u"vs_6_3", RenderShaderFormat::SPIRV, {u"-Qstrip_debug", u"-spirv", u"-fvk-use-dx-layout", u"-fvk-invert-y"}},
        {u"lib_6_3",
         RenderShaderFormat::SPIRV,
         {u"-Qstrip_debug", u"-spirv", u"-fvk-use-dx-layout", u"-fspv-target-env=vulkan1.1spirv1.4",
          u"-fspv-extension=SPV_KHR_ray_tracing"}},
        {u"ps_6_3", RenderShaderFormat::SPIRV, {u"-Qstrip_debug", u"-spirv", u"-fvk-use-dx-layout"}},
        // Too short to hold "lib": neither addition.
        {u"li", RenderShaderFormat::SPIRV, {u"-Qstrip_debug", u"-spirv", u"-fvk-use-dx-layout"}},
        {u"vs_6_3", RenderShaderFormat::DXIL, {u"-Qstrip_debug", u"-Qstrip_reflect"}},
        {u"lib_6_3", RenderShaderFormat::DXIL, {u"-Qstrip_debug", u"-Qstrip_reflect"}},
        {u"ps_6_3", RenderShaderFormat::DXIL, {u"-Qstrip_debug", u"-Qstrip_reflect"}},
        {u"vs_6_3", RenderShaderFormat::UNKNOWN, {}},
    };
    for (const Row& row : rows) {
        // The message narrows each UTF-16 unit to a char, which is exact for these ASCII profiles,
        // so a failing row prints its profile and the format's integer value.
        EXPECT_EQ(Plix::shaderCompileArguments(row.profile, row.format), row.arguments)
            << std::string(row.profile.begin(), row.profile.end()) << " format " << static_cast<int>(row.format);
    }
}

// Called with no earlier set-up; a false return fails the case.
TEST(ShaderCompilerAvailability, shader_compiler_libraries_load_answers_true) { EXPECT_TRUE(Plix::loadDXCLibraries()); }

TEST(ShaderCompilerAvailability, shader_compiler_compile_and_link_leave_the_output_untouched) {
    const Plix::ShaderCompiler compiler;
    // Seeding the output with {1, 2, 3} makes any write, clear or resize by compile show up as a
    // mismatch.
    Plix::ShaderBlob output{1, 2, 3};
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the call so the single message it prints can be checked after both
    // calls.
    compiler.compile("void main() {}", u"PSMain", u"lib_6_3", RenderShaderFormat::DXIL, output);
    const std::string compileMessage = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, (Plix::ShaderBlob{1, 2, 3}));

    const std::vector<std::uint8_t> library{4, 5};
    // Both spans view the same two-byte vector, and the two name arrays have equal length; the
    // bytes are never inspected because the output is expected to stay as it was.
    const std::span<const std::uint8_t> libraries[] = {library, library};
    const std::u16string_view names[] = {u"RasterPSEntry", u"RasterPSLibrary"};
    ::testing::internal::CaptureStderr();
    // The same seeded output is reused, so link must also leave what compile left.
    compiler.link(u"PSMain", u"ps_6_3", libraries, names, output);
    const std::string linkMessage = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, (Plix::ShaderBlob{1, 2, 3}));

    // One line each.
    for (const std::string& message : {compileMessage, linkMessage}) {
        ASSERT_FALSE(message.empty());
        // If the first newline is the last character, the message is exactly one line that ends in
        // a newline; for example "x\n" has size 2 and find gives 1.
        EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    }
}

// Returns a fixed status and optional error text, so checkDxcResult can be driven without a
// compiler.
class FakeResult : public Plix::ShaderOperationResult {
public:
    FakeResult(std::int32_t status, bool hasText, std::string text)
        : status_(status), hasText_(hasText), text_(std::move(text)) {}
    std::int32_t status() const override { return status_; }
    // The caller's string is written only when text is present; otherwise it is left unchanged and
    // false is returned.
    bool errorText(std::string& text) const override {
        if (hasText_) text = text_;
        return hasText_;
    }

private:
    std::int32_t status_;
    bool hasText_;
    std::string text_;
};

// Turns a thrown runtime_error into its message, and a missing throw into a fixed string, so
// EXPECT_EQ can report either case readably. Any other exception type escapes and fails the test.
std::string thrownBy(const FakeResult& result) {
    try {
        Plix::checkDxcResult(result);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(ShaderCompilerResult, shader_compiler_check_result_messages) {
    // A status that is not negative passes, whatever the text says.
    EXPECT_NO_THROW(Plix::checkDxcResult(FakeResult(0, true, "warning")));
    // A positive status with no text also passes, so missing text alone is not an error.
    EXPECT_NO_THROW(Plix::checkDxcResult(FakeResult(1, false, "")));
    // A negative status with text gives the prefix "Shader compilation error: " followed by the
    // text unchanged, even when the text begins with "error:" itself.
    EXPECT_EQ(thrownBy(FakeResult(-2147467259, true, "error: undeclared identifier 'x'")),
              "Shader compilation error: error: undeclared identifier 'x'");
    // A negative status without text gives this fixed message instead.
    EXPECT_EQ(thrownBy(FakeResult(-1, false, "")), "Failed to get shader compiler error");
}

} // namespace
