// Every module the build embeds, as spirv-cross --reflect sees it: its sets
// and bindings with their kinds, storage-image formats, structured-buffer
// strides, push-constant block size and compute group. The table lists each
// module the build makes: a shader added without its row, or a row whose
// module is gone, fails here. Rows come from the shaders' declarations and
// the renderer's layout tables.

#include "shell_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ReflectionRow {
    const char* module; // "<name>.<stage>"
    const char* summary;
};

// Pieces of the raster programs' rows: the draw's records of set 0 (the
// frame's constants, RDPParams, RDPTile, GPUTile and RenderIndices), the
// address-mode samplers at bindings 7-24, and the two texture arrays.
#define RASTER_RECORDS                                                                                                 \
    "0.1 ubo size 12\n0.2 ssbo readonly stride 128\n0.3 ssbo readonly stride 64\n0.4 ssbo readonly stride 52\n"        \
    "0.5 ssbo readonly stride 20\n"
#define RASTER_SAMPLERS                                                                                                \
    "0.7 sampler sampler\n0.8 sampler sampler\n0.9 sampler sampler\n0.10 sampler sampler\n"                            \
    "0.11 sampler sampler\n0.12 sampler sampler\n0.13 sampler sampler\n0.14 sampler sampler\n"                         \
    "0.15 sampler sampler\n0.16 sampler sampler\n0.17 sampler sampler\n0.18 sampler sampler\n"                         \
    "0.19 sampler sampler\n0.20 sampler sampler\n0.21 sampler sampler\n0.22 sampler sampler\n"                         \
    "0.23 sampler sampler\n0.24 sampler sampler\n"
#define RASTER_TEXTURES "1.0 separate_image texture2D [8192] \n2.0 separate_image utexture1D [8192] \n"

// One line per resource, "set.binding kind type [array] [stride N] [format F]",
// ordered by set and binding, then "push N" and "group X Y Z" when present.
const ReflectionRow kRows[] = {
    // The render interface's own test shaders.
    {"commands_fill.cs", "0.0 ssbo stride 4\npush 8\ngroup 64 1 1"},
    {"commands_triangle.ps", "push 24"},
    {"commands_triangle.vs", "push 24"},
    {"parity_color.ps", "push 32"},
    {"parity_position.vs", ""},
    {"parity_sample.ps", "0.0 separate_image texture2D\n0.1 sampler sampler"},
    {"parity_two_targets.ps", "push 32"},
    {"paths_color.ps", "push 32"},
    {"paths_quad.vs", ""},
    {"paths_two_targets.ps", "push 32"},
    {"resources_spec.cs", "0.0 ssbo stride 4\ngroup 1 1 1"},
    {"resources_triangle.ps", ""},
    {"resources_triangle.vs", ""},
    {"resources_two_targets.ps", ""},
    {"valid_count.cs", "0.0 ssbo stride 4\ngroup 1 1 1"},
    {"valid_passthrough.gs", ""},
    {"valid_position.vs", ""},
    {"valid_white.ps", ""},
    {"view_format_read.cs", "0.1 separate_image texture2D\n0.2 ssbo stride 4\ngroup 8 8 1"},
    {"view_format_write.cs", "0.0 image uimage2D format r32ui\ngroup 8 8 1"},
    // The fixed-program harness's own pixel program.
    {"harness_coordinates.ps", ""},
    // The per-sample fixture of the utility and conversion tests, built once
    // for each of them.
    {"per_sample.ps", "push 80"},
    {"per_sample_fb.ps", "push 80"},
    // The shader build step's fixtures.
    {"dual_source.ps", ""},
    {"fullscreen.vs", ""},
    {"records.cs", "0.1 ssbo readonly stride 64\n0.2 ssbo stride 4\npush 8\ngroup 64 1 1"},
    {"specializable.cs", "0.0 ssbo stride 4\ngroup 64 1 1"},
    {"storage_write.cs", "0.0 image image2D format unknown\ngroup 8 8 1"},
    {"unbounded_textures.cs", "0.0 ssbo stride 4\n1.0 separate_image texture2D [] \ngroup 1 1 1"},
    // The renderer's fixed programs, as their Parts lay them out.
    {"full_screen.vs", ""},
    // The plain Vulkan program the frame benches compare the renderer with.
    {"plain_scene.vs", "push 64"},
    {"plain_scene.ps", ""},
    {"texture_decode.cs", "0.1 separate_image utexture1D\n0.2 image image2D format unknown\npush 32\ngroup 8 8 1"},
    // The utility programs. The depth-into-colour copies leave their
    // layout's RenderTargetCopyCB unread, so their modules declare none.
    {"downsample.cs", "0.1 separate_image texture2D\n0.2 image image2D format unknown\npush 24\ngroup 8 8 1"},
    {"ram_to_color.ps", "0.1 separate_image texture2D\n0.3 separate_image utexture2D\npush 8"},
    {"ram_to_depth.ps", "0.2 separate_image texture2D\n0.3 separate_image utexture2D\npush 8"},
    {"color_to_depth.ps", "0.1 separate_image texture2D\npush 4"},
    {"depth_to_color.ps", "0.1 separate_image texture2D"},
    {"color_to_depth_ms2.ps", "0.1 separate_image texture2DMS\npush 4"},
    {"color_to_depth_ms4.ps", "0.1 separate_image texture2DMS\npush 4"},
    {"color_to_depth_ms8.ps", "0.1 separate_image texture2DMS\npush 4"},
    {"depth_to_color_ms2.ps", "0.1 separate_image texture2DMS"},
    {"depth_to_color_ms4.ps", "0.1 separate_image texture2DMS"},
    {"depth_to_color_ms8.ps", "0.1 separate_image texture2DMS"},
    {"tile_copy.ps", "0.1 separate_image texture2D\npush 16"},
    {"resolve_ms2.ps", "0.1 separate_image texture2DMS\npush 16"},
    {"resolve_ms4.ps", "0.1 separate_image texture2DMS\npush 16"},
    {"resolve_ms8.ps", "0.1 separate_image texture2DMS\npush 16"},
    {"video_interface.ps", "0.1 separate_image texture2D\n0.2 sampler sampler\npush 20"},
    {"video_interface_pixel_scaling.ps", "0.1 separate_image texture2D\n0.2 sampler sampler\npush 20"},
    // The inspector overlay: ImGui's vertices mapped by a scale and an offset,
    // the font atlas with its sampler.
    {"overlay.vs", "push 16"},
    {"overlay.ps", "0.1 separate_image texture2D\n0.2 sampler sampler"},
    {"idle.cs", "group 1 1 1"},
    {"change_count_reset.cs", "0.0 ssbo stride 4\ngroup 1 1 1"},
    // The framebuffer conversions. The write without comparison leaves its
    // layout's gCurInput and gOutputCount unread.
    {"fb_write_compare.cs",
     "0.1 separate_image usamplerBuffer\n0.2 separate_image usamplerBuffer\n0.3 ssbo stride 4\n"
     "1.0 image image2D format unknown\n1.1 image image2D format r32f\n1.2 image uimage2D format r32ui\n"
     "push 36\ngroup 8 8 1"},
    {"fb_write.cs",
     "0.1 separate_image usamplerBuffer\n1.0 image image2D format unknown\n1.1 image image2D format r32f\n"
     "1.2 image uimage2D format r32ui\npush 36\ngroup 8 8 1"},
    {"fb_read_color.cs", "0.1 image uimageBuffer format r32ui\n1.0 separate_image texture2D\npush 36\ngroup 8 8 1"},
    {"fb_read_depth.cs", "0.1 image uimageBuffer format r32ui\n1.0 separate_image texture2D\npush 36\ngroup 8 8 1"},
    {"fb_read_depth_ms.cs", "0.1 image uimageBuffer format r32ui\n1.0 separate_image texture2DMS\npush 36\ngroup 8 8 1"},
    {"tile_reinterpret.cs",
     "0.1 separate_image texture2D\n0.2 separate_image utexture1D\n0.3 image image2D format unknown\npush 52\n"
     "group 8 8 1"},
    // The vertex programs.
    {"rsp_process.cs",
     "0.1 separate_image samplerBuffer\n0.2 separate_image samplerBuffer\n0.3 separate_image samplerBuffer\n"
     "0.4 separate_image samplerBuffer\n0.5 separate_image usamplerBuffer\n0.6 separate_image isamplerBuffer\n"
     "0.7 separate_image usamplerBuffer\n0.8 separate_image usamplerBuffer\n0.9 separate_image usamplerBuffer\n"
     "0.10 separate_image usamplerBuffer\n0.11 separate_image usamplerBuffer\n0.12 separate_image usamplerBuffer\n"
     "0.13 ssbo readonly stride 24\n0.14 ssbo readonly stride 8\n0.15 ssbo readonly stride 48\n"
     "0.16 ssbo readonly stride 24\n0.17 ssbo readonly stride 64\n0.18 ssbo readonly stride 64\n"
     "0.19 ssbo stride 16\n0.20 ssbo stride 8\n0.21 ssbo stride 16\npush 16\ngroup 64 1 1"},
    {"rsp_modify.cs", "0.1 separate_image usamplerBuffer\n0.2 ssbo stride 16\npush 4\ngroup 64 1 1"},
    {"rsp_world.cs",
     "0.1 separate_image samplerBuffer\n0.2 separate_image samplerBuffer\n0.3 separate_image isamplerBuffer\n"
     "0.4 separate_image usamplerBuffer\n0.5 ssbo readonly stride 64\n0.6 ssbo readonly stride 64\n"
     "0.7 ssbo readonly stride 64\n0.8 ssbo stride 16\n0.9 ssbo stride 16\n0.10 ssbo stride 16\npush 16\n"
     "group 64 1 1"},
    // Of the framebuffer parameters (set 1) the test reads only the depth.
    {"vertex_test_z.cs",
     "0.1 ssbo readonly stride 16\n0.2 ssbo readonly stride 4\n0.3 ssbo stride 4\n1.2 separate_image texture2D\n"
     "push 24\ngroup 1 1 1"},
    {"vertex_test_z_ms.cs",
     "0.1 ssbo readonly stride 16\n0.2 ssbo readonly stride 4\n0.3 ssbo stride 4\n1.2 separate_image texture2DMS\n"
     "push 24\ngroup 1 1 1"},
    // The raster programs: set 0 the raster set (FrameParams, the per-draw
    // records at strides 128, 64, 52 and 20, DynamicRenderParams in the
    // ubershader only, the eighteen address-mode samplers), sets 1 and 2 the
    // texture arrays, set 3 the framebuffer parameters and background depth;
    // RasterParams are 32 bytes of push constants. The vertex programs read
    // the draw's records, primitive depth and resolution; the noise programs
    // only the frame's constants and the render index.
    {"raster_ubershader.vs",
     "0.2 ssbo readonly stride 128\n0.5 ssbo readonly stride 20\n0.6 ssbo readonly stride 20\n3.0 ubo size 20\n"
     "push 32"},
    {"raster_ubershader.ps", RASTER_RECORDS "0.6 ssbo readonly stride 20\n" RASTER_SAMPLERS RASTER_TEXTURES
                                            "3.0 ubo size 20\n3.2 separate_image texture2D\npush 32"},
    {"raster_ubershader_ms.ps", RASTER_RECORDS "0.6 ssbo readonly stride 20\n" RASTER_SAMPLERS RASTER_TEXTURES
                                               "3.0 ubo size 20\n3.2 separate_image texture2DMS\npush 32"},
    {"raster_specialized.vs", "0.2 ssbo readonly stride 128\n0.5 ssbo readonly stride 20\n3.0 ubo size 20\npush 32"},
    {"raster_specialized_no_flat.vs",
     "0.2 ssbo readonly stride 128\n0.5 ssbo readonly stride 20\n3.0 ubo size 20\npush 32"},
    {"raster_specialized.ps",
     RASTER_RECORDS RASTER_SAMPLERS RASTER_TEXTURES "3.0 ubo size 20\n3.2 separate_image texture2D\npush 32"},
    {"raster_specialized_ms.ps",
     RASTER_RECORDS RASTER_SAMPLERS RASTER_TEXTURES "3.0 ubo size 20\n3.2 separate_image texture2DMS\npush 32"},
    {"raster_specialized_no_flat.ps",
     RASTER_RECORDS RASTER_SAMPLERS RASTER_TEXTURES "3.0 ubo size 20\n3.2 separate_image texture2D\npush 32"},
    {"raster_specialized_no_flat_ms.ps",
     RASTER_RECORDS RASTER_SAMPLERS RASTER_TEXTURES "3.0 ubo size 20\n3.2 separate_image texture2DMS\npush 32"},
    {"post_blend_noise_add.ps", "0.1 ubo size 12\npush 32"},
    {"post_blend_noise_sub.ps", "0.1 ubo size 12\npush 32"},
    {"post_blend_noise_sub_full.ps", "0.1 ubo size 12\npush 32"},
};

int sizeOfType(const nlohmann::json& types, const std::string& type);

// A member's bytes: arrays by their stride, records to the end of their last
// member, the rest by their scalar and vector names.
int sizeOfMember(const nlohmann::json& types, const nlohmann::json& member) {
    if (member.contains("array")) {
        int count = 1;
        for (const nlohmann::json& size : member["array"]) count *= size.get<int>();
        return count * member["array_stride"].get<int>();
    }
    return sizeOfType(types, member["type"].get<std::string>());
}

int sizeOfType(const nlohmann::json& types, const std::string& type) {
    if (types.contains(type)) {
        const nlohmann::json& last = types[type]["members"].back();
        return last["offset"].get<int>() + sizeOfMember(types, last);
    }
    static const std::map<std::string, int> kBasic = {
        {"float", 4}, {"int", 4},   {"uint", 4},   {"vec2", 8},   {"ivec2", 8},  {"uvec2", 8},
        {"vec3", 12}, {"ivec3", 12}, {"uvec3", 12}, {"vec4", 16}, {"ivec4", 16}, {"uvec4", 16},
        {"mat4", 64}};
    const auto found = kBasic.find(type);
    return found == kBasic.end() ? -1 : found->second;
}

std::string summaryOf(const nlohmann::json& reflection) {
    std::map<std::pair<int, int>, std::string> resources;
    const std::pair<const char*, const char*> sections[] = {
        {"ubos", "ubo"},       {"ssbos", "ssbo"},         {"textures", "combined"}, {"separate_images", "separate_image"},
        {"images", "image"},   {"separate_samplers", "sampler"}, {"acceleration_structures", "acceleration"}};
    for (const auto& [section, kind] : sections) {
        if (!reflection.contains(section)) continue;
        for (const nlohmann::json& resource : reflection[section]) {
            std::ostringstream line;
            line << resource["set"].get<int>() << "." << resource["binding"].get<int>() << " " << kind;
            if (std::string(kind) != "ssbo" && std::string(kind) != "ubo")
                line << " " << resource["type"].get<std::string>();
            if (resource.value("readonly", false)) line << " readonly";
            if (resource.contains("array")) {
                line << " [";
                for (const nlohmann::json& size : resource["array"]) {
                    if (size.get<int>() != 0) line << size.get<int>();
                }
                line << "] ";
            }
            if (std::string(kind) == "ssbo") {
                // A structured buffer is a block around one runtime array.
                const nlohmann::json& block = reflection["types"][resource["type"].get<std::string>()];
                const nlohmann::json& last = block["members"].back();
                if (last.contains("array_stride")) line << " stride " << last["array_stride"].get<int>();
            }
            if (std::string(kind) == "image") line << " format " << resource.value("format", "unknown");
            if (std::string(kind) == "ubo")
                line << " size " << sizeOfType(reflection["types"], resource["type"].get<std::string>());
            resources[{resource["set"].get<int>(), resource["binding"].get<int>()}] = line.str();
        }
    }
    std::string summary;
    for (const auto& [key, line] : resources) summary += line + "\n";
    if (reflection.contains("push_constants")) {
        for (const nlohmann::json& push : reflection["push_constants"])
            summary += "push " + std::to_string(sizeOfType(reflection["types"], push["type"].get<std::string>())) + "\n";
    }
    for (const nlohmann::json& entry : reflection["entryPoints"]) {
        if (entry["mode"] != "comp") continue;
        const nlohmann::json& size = entry["workgroup_size"];
        summary += "group " + std::to_string(size[0].get<int>()) + " " + std::to_string(size[1].get<int>()) + " " +
                   std::to_string(size[2].get<int>()) + "\n";
    }
    if (!summary.empty()) summary.pop_back();
    return summary;
}

// "<name>.<stage>" -> path of the final module, as the build listed them.
std::map<std::string, std::string> builtModules() {
    std::map<std::string, std::string> modules;
    std::ifstream list(SHADER_MODULE_LIST);
    std::string name;
    std::string path;
    while (list >> name >> path) modules[name] = path;
    return modules;
}

TEST(shader_build_reflect, every_module_has_a_row_and_every_row_a_module) {
    const std::map<std::string, std::string> modules = builtModules();
    ASSERT_FALSE(modules.empty()) << "no module list at " << SHADER_MODULE_LIST;
    std::set<std::string> rows;
    for (const ReflectionRow& row : kRows) rows.insert(row.module);
    for (const auto& [name, path] : modules) EXPECT_TRUE(rows.contains(name)) << name << " has no reflection row";
    for (const std::string& row : rows) {
        // The benches' own program is built only with them.
        if (!CV_BENCH_BUILT && row.starts_with("plain_scene.")) continue;
        EXPECT_TRUE(modules.contains(row)) << "the build makes no module " << row;
    }
}

TEST(shader_build_reflect, modules_declare_the_resources_of_their_rows) {
    const std::map<std::string, std::string> modules = builtModules();
    for (const ReflectionRow& row : kRows) {
        SCOPED_TRACE(row.module);
        const auto found = modules.find(row.module);
        if (found == modules.end()) continue; // reported by the test above
        const x_test::ShellRun run = x_test::run_shell(std::string(SPIRV_CROSS_PROGRAM) + " '" + found->second +
                                                       "' --reflect 2>/dev/null");
        ASSERT_EQ(run.status, 0) << run.output;
        try {
            EXPECT_EQ(summaryOf(nlohmann::json::parse(run.output)), row.summary);
        } catch (const nlohmann::json::exception& error) {
            ADD_FAILURE() << "unexpected reflection: " << error.what() << "\n" << run.output;
        }
    }
}

} // namespace
