// The benches' plain Vulkan program: what a program of its own would do to
// show the test game's picture, with nothing of the renderer. It draws the
// scene's three triangles and its checker rectangle (or the triangle field
// of triangle_field.h in its draw calls) into a colour image at the
// renderer's internal resolution, copies that image into a FIFO swap chain of
// a window of its own, fitted as the VI output pass fits the renderer's, and
// presents. Every vertex goes through a matrix in the vertex shader.
//
// Each frame is timed from its hand-over (the moment the program starts it:
// the acquisition, the recording and the submission) until the present call
// returns, the drawing having completed before the present, as the renderer's
// present thread has it. With --offscreen there is no window: a frame is the
// upload of its vertices, the recording, the submission and the wait for the
// drawing. One line per frame on standard output: its milliseconds.
//
//   plain_scene_frames [--frames N] [--window W H] [--internal W H]
//                      [--field] [--offscreen] [--validate]
//
// --validate turns the validation layer on with a messenger; any message is
// printed on standard error and makes the exit status 3.

#include <X11/Xlib.h>
#include <vulkan/vulkan.h>
#include <vulkan/vulkan_xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shaders/plain_scene.ps.spv.h"
#include "shaders/plain_scene.vs.spv.h"
#include "testgame/testgame_scene.h"
#include "triangle_field.h"

namespace {

using Clock = std::chrono::steady_clock;

// Command-line settings, with defaults used when a flag is absent: 300 frames, a 1280 x 720 window
// and a 320 x 240 internal image; parse rejects any of these when it is zero.
struct Options {
    int frames = 300;
    std::uint32_t windowWidth = 1280;
    std::uint32_t windowHeight = 720;
    // Size of the colour image, framebuffer, render area and viewport; its aspect ratio also
    // decides how the picture is fitted into the swap chain image.
    std::uint32_t internalWidth = 320;
    std::uint32_t internalHeight = 240;
    bool field = false;
    // With this set there is no X window, surface, swap chain or swap chain device extension, and
    // a frame ends at the fence wait.
    bool offscreen = false;
    bool validate = false;
};

// Matches the three vertex attributes set up in createPipeline (locations 0, 1 and 2, at their
// offsetof offsets); the third checker component is 1 only on the checker rectangle's vertices and
// 0 on every other vertex.
struct Vertex {
    float position[3];
    float colour[4];
    float checker[3];
};

using Matrix = std::array<float, 16>; // row vectors, element (r, c) at 4r + c

// Row-vector product a * b: element (r, c) sums a(r, k) * b(k, c), so a point multiplied by the
// result goes through a first and then b. The result must start at zero because the loop adds into
// it.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            for (int k = 0; k < 4; k++)
                out[4 * r + c] += a[4 * r + k] * b[4 * k + c];
    return out;
}

// Vertex range handed to vkCmdDraw as its first vertex and vertex count.
struct Draw {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Everything drawFrame needs: the vertices copied into the mapped buffer every frame, the draw
// ranges, the one transform pushed before each draw, and the render pass clear colour.
struct Geometry {
    std::vector<Vertex> vertices;
    std::vector<Draw> draws;
    Matrix transform{};
    std::array<float, 4> clear{};
};

// The scene in its 320 x 240 pixels, y down like Vulkan's framebuffer.
Geometry sceneGeometry() {
    namespace scene = testgame::scene;
    Geometry g;
    // Byte colour channels scaled into 0..1, with alpha forced to 1.
    g.clear = {scene::clear_colour.r / 255.0f, scene::clear_colour.g / 255.0f, scene::clear_colour.b / 255.0f, 1.0f};
    for (const scene::Triangle& triangle : scene::triangles) {
        // Three vertices per triangle in its corner order, all at depth 0.5 with checker
        // coordinates of zero.
        for (const scene::Point& p : triangle.corners) {
            g.vertices.push_back({{float(p.x), float(p.y), 0.5f},
                                  {triangle.colour.r / 255.0f, triangle.colour.g / 255.0f, triangle.colour.b / 255.0f, 1},
                                  {0, 0, 0}});
        }
    }
    // The checker rectangle covers texture_size * texture_scale pixels from texture_origin, while
    // its cell coordinates run 0..texture_size; with a size of 8 and a scale of 4, say, a 32-pixel
    // square carries coordinates 0..8.
    const float left = float(scene::texture_origin.x);
    const float top = float(scene::texture_origin.y);
    const float side = float(scene::texture_size * scene::texture_scale);
    const float cells = float(scene::texture_size);
    const Vertex corners[4] = {{{left, top, 0.5f}, {1, 1, 1, 1}, {0, 0, 1}},
                               {{left + side, top, 0.5f}, {1, 1, 1, 1}, {cells, 0, 1}},
                               {{left, top + side, 0.5f}, {1, 1, 1, 1}, {0, cells, 1}},
                               {{left + side, top + side, 0.5f}, {1, 1, 1, 1}, {cells, cells, 1}}};
    // Two triangles from the corners top-left, top-right, bottom-left, bottom-right: (0, 1, 2) and
    // (1, 3, 2).
    for (int index : {0, 1, 2, 1, 3, 2}) g.vertices.push_back(corners[index]);
    // The whole scene, triangles and rectangle together, is a single draw.
    g.draws.push_back({0, static_cast<std::uint32_t>(g.vertices.size())});
    const float w = float(scene::screen_width);
    const float h = float(scene::screen_height);
    // With row vectors the translation sits in the last row, so x' = 2x / w - 1 and y' = 2y / h -
    // 1; for w = 320, x = 0, 160 and 320 land on -1, 0 and 1. No flip is needed, because the scene
    // and Vulkan both have y growing downwards.
    g.transform = {2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    return g;
}

// The field through its model and projection, then y flipped: the console's
// y grows upwards, Vulkan's downwards.
Geometry fieldGeometry() {
    Geometry g;
    g.clear = {0, 0, 0, 1};
    // Every triangle of the field gives three consecutive vertices, with all four colour bytes,
    // alpha included, scaled into 0..1.
    const std::uint32_t vertices = triangle_field::kTriangles * 3;
    for (std::uint32_t i = 0; i < vertices; i++) {
        const triangle_field::Vertex v = triangle_field::vertex(i);
        g.vertices.push_back({{float(v.x), float(v.y), float(v.z)},
                              {v.colour[0] / 255.0f, v.colour[1] / 255.0f, v.colour[2] / 255.0f, v.colour[3] / 255.0f},
                              {0, 0, 0}});
    }
    // Draw d starts at vertex d * perDraw * 3 and covers perDraw * 3 vertices; for example 12
    // triangles over 4 calls gives (0, 9), (9, 9), (18, 9), (27, 9).
    const std::uint32_t perDraw = triangle_field::kTriangles / triangle_field::kDrawCalls;
    for (std::uint32_t d = 0; d < triangle_field::kDrawCalls; d++) g.draws.push_back({d * perDraw * 3, perDraw * 3});
    const Matrix flip = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With row vectors a point goes through the model first, then the projection, then the y
    // negation of flip.
    g.transform = multiply(multiply(triangle_field::kModel, triangle_field::kProjection), flip);
    return g;
}

// A Vulkan record with its type set and every other field zero.
template <typename T> T record(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}

// Count of messages the validation callback received; run turns a nonzero count into exit status
// 3. It is atomic because the layer may call the callback from whichever thread makes the Vulkan
// call.
std::atomic<int> validationMessages{0};

// Receives only warnings and errors of the general, validation and performance types, as
// createInstance selects them. Returning VK_FALSE lets the Vulkan call that produced the message
// carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL onValidation(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                            const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    ++validationMessages;
    std::fprintf(stderr, "validation: %s\n", data->pMessage);
    return VK_FALSE;
}

// Ends the process with status 1. Failures that are not Vulkan calls (the display, the device
// search, memory types, formats) also come here, with a VkResult chosen to describe them.
[[noreturn]] void fail(const char* what, VkResult result) {
    std::fprintf(stderr, "plain_scene_frames: %s failed (%d)\n", what, static_cast<int>(result));
    std::exit(1);
}

void check(VkResult result, const char* what) {
    if (result != VK_SUCCESS) fail(what, result);
}

// Holds every Vulkan and X11 handle as a field. run creates them in an order where each step uses
// what the earlier ones made, draws the frames with one command buffer and one fence, then
// destroys everything.
class Program {
public:
    explicit Program(const Options& options) : o(options) {}

    // The instance comes first, because the surface needs it. The window and surface come before
    // pickDevice so that present support can be checked. The render pass from createTarget must
    // exist before createPipeline, and the device before the swap chain.
    int run() {
        // Geometry is built once, before any Vulkan object, and is not timed.
        const Geometry geometry = o.field ? fieldGeometry() : sceneGeometry();
        createInstance();
        if (!o.offscreen) createWindow();
        pickDevice();
        createTarget();
        createPipeline();
        createVertexBuffer(geometry);
        if (!o.offscreen) createSwapChain();
        createFrameObjects();
        // Times are kept in memory and printed only after teardown, so printing never falls inside
        // a measured frame.
        std::vector<double> times;
        for (int frame = 0; frame < o.frames; frame++) {
            const auto begin = Clock::now();
            drawFrame(geometry);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        }
        // No queued work may still use an object when destroy frees it.
        vkDeviceWaitIdle(device);
        destroy();
        for (double t : times) std::printf("%.4f\n", t);
        return validationMessages > 0 ? 3 : 0;
    }

private:
    // Offscreen runs request no surface extensions at all. With --validate the debug utils
    // extension and the Khronos layer are added.
    void createInstance() {
        std::vector<const char*> extensions;
        if (!o.offscreen) extensions = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XLIB_SURFACE_EXTENSION_NAME};
        std::vector<const char*> layers;
        if (o.validate) {
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
            layers.push_back("VK_LAYER_KHRONOS_validation");
        }
        auto app = record<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
        app.pApplicationName = "plain_scene_frames";
        app.apiVersion = VK_API_VERSION_1_1;
        auto messenger = record<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
        messenger.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        messenger.pfnUserCallback = onValidation;
        auto info = record<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
        // Chaining the messenger description into vkCreateInstance also catches messages raised
        // while the instance is created and destroyed; the messenger created below covers all
        // calls in between.
        info.pNext = o.validate ? &messenger : nullptr;
        info.pApplicationInfo = &app;
        info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
        info.ppEnabledLayerNames = layers.data();
        check(vkCreateInstance(&info, nullptr, &instance), "vkCreateInstance");
        if (o.validate) {
            // vkCreateDebugUtilsMessengerEXT is an extension entry point, so it must be looked up
            // through the instance instead of being linked directly.
            auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
            if (create == nullptr) fail("vkCreateDebugUtilsMessengerEXT lookup", VK_ERROR_EXTENSION_NOT_PRESENT);
            check(create(instance, &messenger, nullptr, &debugMessenger), "vkCreateDebugUtilsMessengerEXT");
        }
    }

    // Opens the default display and creates a black window of the requested size. The surface is
    // created only after the window is mapped.
    void createWindow() {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) fail("XOpenDisplay", VK_ERROR_INITIALIZATION_FAILED);
        const unsigned long black = BlackPixel(display, DefaultScreen(display));
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, o.windowWidth, o.windowHeight, 0,
                                     black, black);
        // StructureNotifyMask is what makes the server send the MapNotify the loop below waits
        // for; any other event that arrives first is thrown away.
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        for (XEvent event;;) {
            XNextEvent(display, &event);
            if (event.type == MapNotify) break;
        }
        auto info = record<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
        info.dpy = display;
        info.window = window;
        check(vkCreateXlibSurfaceKHR(instance, &info, nullptr, &surface), "vkCreateXlibSurfaceKHR");
    }

    // Takes the first physical device, in enumeration order, that has a queue family with graphics
    // and, when a surface exists, present support. That one queue then does the drawing, the copy
    // and the presenting.
    void pickDevice() {
        std::uint32_t count = 0;
        // Two-call pattern: the first call gets the count, the second fills the array.
        vkEnumeratePhysicalDevices(instance, &count, nullptr);
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance, &count, devices.data());
        for (VkPhysicalDevice candidate : devices) {
            std::uint32_t familyCount = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, nullptr);
            std::vector<VkQueueFamilyProperties> families(familyCount);
            vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, families.data());
            for (std::uint32_t f = 0; f < familyCount; f++) {
                // Offscreen there is no surface, so presents stays VK_TRUE and only the graphics
                // bit counts.
                VkBool32 presents = VK_TRUE;
                if (surface != VK_NULL_HANDLE) vkGetPhysicalDeviceSurfaceSupportKHR(candidate, f, surface, &presents);
                if ((families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 && presents == VK_TRUE) {
                    physical = candidate;
                    family = f;
                    break;
                }
            }
            // The break inside the family loop leaves only that loop; this one stops the device
            // loop as well.
            if (physical != VK_NULL_HANDLE) break;
        }
        if (physical == VK_NULL_HANDLE) fail("finding a graphics device", VK_ERROR_INITIALIZATION_FAILED);
        const float priority = 1.0f;
        auto queueInfo = record<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        queueInfo.queueFamilyIndex = family;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        const char* swapChainExtension = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
        auto info = record<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &queueInfo;
        // With a count of 0 the swap chain extension name is ignored, so offscreen devices enable
        // no extensions.
        info.enabledExtensionCount = o.offscreen ? 0 : 1;
        info.ppEnabledExtensionNames = &swapChainExtension;
        check(vkCreateDevice(physical, &info, nullptr, &device), "vkCreateDevice");
        vkGetDeviceQueue(device, family, 0, &queue);
    }

    // Returns the first memory type whose bit is set in allowed and whose flags include every
    // wanted flag; allowed = 0b0110 admits only types 1 and 2. Exits through fail when none fits.
    std::uint32_t memoryType(std::uint32_t allowed, VkMemoryPropertyFlags wanted) {
        VkPhysicalDeviceMemoryProperties properties;
        vkGetPhysicalDeviceMemoryProperties(physical, &properties);
        for (std::uint32_t i = 0; i < properties.memoryTypeCount; i++) {
            if ((allowed & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
        }
        fail("finding a memory type", VK_ERROR_OUT_OF_DEVICE_MEMORY);
    }

    // The internal-resolution RGBA8 image in device-local memory, usable as the colour attachment
    // and as the blit source. Its render pass clears it on load, stores it, and leaves it in
    // TRANSFER_SRC_OPTIMAL, the layout the blit in drawFrame reads it from.
    void createTarget() {
        auto info = record<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = kTargetFormat;
        info.extent = {o.internalWidth, o.internalHeight, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        check(vkCreateImage(device, &info, nullptr, &target), "vkCreateImage");
        VkMemoryRequirements needs;
        vkGetImageMemoryRequirements(device, target, &needs);
        auto allocation = record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        allocation.allocationSize = needs.size;
        allocation.memoryTypeIndex = memoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        check(vkAllocateMemory(device, &allocation, nullptr, &targetMemory), "vkAllocateMemory");
        check(vkBindImageMemory(device, target, targetMemory, 0), "vkBindImageMemory");
        auto view = record<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        view.image = target;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = kTargetFormat;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        check(vkCreateImageView(device, &view, nullptr, &targetView), "vkCreateImageView");

        VkAttachmentDescription attachment{};
        attachment.format = kTargetFormat;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // UNDEFINED allows the old contents to be dropped each frame, since the clear on load
        // overwrites them anyway.
        attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass{};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &colour;
        // The copy of the previous frame must have read the image before
        // this frame clears it, and the copy of this one waits for the
        // drawing.
        std::array<VkSubpassDependency, 2> dependencies{};
        dependencies[0] = {VK_SUBPASS_EXTERNAL,
                           0,
                           VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_ACCESS_TRANSFER_READ_BIT,
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           0};
        dependencies[1] = {0,
                           VK_SUBPASS_EXTERNAL,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_ACCESS_TRANSFER_READ_BIT,
                           0};
        auto pass = record<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
        pass.attachmentCount = 1;
        pass.pAttachments = &attachment;
        pass.subpassCount = 1;
        pass.pSubpasses = &subpass;
        pass.dependencyCount = static_cast<std::uint32_t>(dependencies.size());
        pass.pDependencies = dependencies.data();
        check(vkCreateRenderPass(device, &pass, nullptr, &renderPass), "vkCreateRenderPass");
        // Framebuffer size matches the image, and drawFrame uses the same size for the render
        // area, viewport and scissor.
        auto framebufferInfo = record<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
        framebufferInfo.renderPass = renderPass;
        framebufferInfo.attachmentCount = 1;
        framebufferInfo.pAttachments = &targetView;
        framebufferInfo.width = o.internalWidth;
        framebufferInfo.height = o.internalHeight;
        framebufferInfo.layers = 1;
        check(vkCreateFramebuffer(device, &framebufferInfo, nullptr, &framebuffer), "vkCreateFramebuffer");
    }

    // size is the byte size of the SPIR-V array, which is what codeSize expects, not a count of
    // words.
    VkShaderModule module(const std::uint32_t* words, std::size_t size) {
        auto info = record<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        info.codeSize = size;
        info.pCode = words;
        VkShaderModule made = VK_NULL_HANDLE;
        check(vkCreateShaderModule(device, &info, nullptr, &made), "vkCreateShaderModule");
        return made;
    }

    void createPipeline() {
        // A single 64-byte push constant range, the size of one Matrix, holds the transform for
        // the vertex shader.
        VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(Matrix)};
        auto layoutInfo = record<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
        layoutInfo.pushConstantRangeCount = 1;
        layoutInfo.pPushConstantRanges = &range;
        check(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout), "vkCreatePipelineLayout");

        const VkShaderModule vertexModule = module(plain_scene_vsSPIRV, sizeof(plain_scene_vsSPIRV));
        const VkShaderModule pixelModule = module(plain_scene_psSPIRV, sizeof(plain_scene_psSPIRV));
        std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
        // The entry point names must match those compiled into the embedded SPIR-V.
        stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
                     vertexModule, "VSMain", nullptr};
        stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
                     pixelModule, "PSMain", nullptr};
        // Per-vertex stride of one Vertex, from binding 0, which drawFrame binds at offset 0.
        VkVertexInputBindingDescription binding{0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX};
        std::array<VkVertexInputAttributeDescription, 3> attributes = {{
            {0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(Vertex, position)},
            {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(Vertex, colour)},
            {2, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(Vertex, checker)},
        }};
        auto input = record<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
        input.vertexBindingDescriptionCount = 1;
        input.pVertexBindingDescriptions = &binding;
        input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
        input.pVertexAttributeDescriptions = attributes.data();
        auto assembly = record<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // Only the counts are set here, because viewport and scissor are dynamic states that
        // drawFrame sets every frame.
        auto viewport = record<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        auto raster = record<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        // With no culling, winding order never hides a triangle, including after the field's y
        // flip.
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.lineWidth = 1.0f;
        auto multisample = record<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        // blendEnable stays zero, so each fragment simply overwrites all four channels.
        VkPipelineColorBlendAttachmentState blendAttachment{};
        blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        auto blend = record<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
        blend.attachmentCount = 1;
        blend.pAttachments = &blendAttachment;
        const std::array<VkDynamicState, 2> dynamicStates = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        auto dynamic = record<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
        dynamic.dynamicStateCount = static_cast<std::uint32_t>(dynamicStates.size());
        dynamic.pDynamicStates = dynamicStates.data();
        auto info = record<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
        info.stageCount = static_cast<std::uint32_t>(stages.size());
        info.pStages = stages.data();
        info.pVertexInputState = &input;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pColorBlendState = &blend;
        info.pDynamicState = &dynamic;
        info.layout = layout;
        // The pipeline has no depth state, and the render pass has no depth attachment, so z is
        // not tested; later triangles paint over earlier ones.
        info.renderPass = renderPass;
        check(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
              "vkCreateGraphicsPipelines");
        // Once the pipeline exists its shader modules are no longer needed.
        vkDestroyShaderModule(device, vertexModule, nullptr);
        vkDestroyShaderModule(device, pixelModule, nullptr);
    }

    // Host-visible, coherent memory, mapped once and kept mapped until destroy. Being coherent,
    // the per-frame memcpy needs no flush. vertexBytes is kept for that copy.
    void createVertexBuffer(const Geometry& geometry) {
        vertexBytes = geometry.vertices.size() * sizeof(Vertex);
        auto info = record<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = vertexBytes;
        info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
        check(vkCreateBuffer(device, &info, nullptr, &vertexBuffer), "vkCreateBuffer");
        VkMemoryRequirements needs;
        vkGetBufferMemoryRequirements(device, vertexBuffer, &needs);
        auto allocation = record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        allocation.allocationSize = needs.size;
        allocation.memoryTypeIndex = memoryType(
            needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        check(vkAllocateMemory(device, &allocation, nullptr, &vertexMemory), "vkAllocateMemory");
        check(vkBindBufferMemory(device, vertexBuffer, vertexMemory, 0), "vkBindBufferMemory");
        check(vkMapMemory(device, vertexMemory, 0, VK_WHOLE_SIZE, 0, &vertexMapping), "vkMapMemory");
    }

    void createSwapChain() {
        VkSurfaceCapabilitiesKHR capabilities;
        check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &capabilities),
              "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
        std::uint32_t count = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(count);
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, formats.data());
        if (formats.empty()) fail("finding a surface format", VK_ERROR_FORMAT_NOT_SUPPORTED);
        // Prefers B8G8R8A8_UNORM and otherwise takes the first format the surface lists.
        VkSurfaceFormatKHR format = formats.front();
        for (const VkSurfaceFormatKHR& candidate : formats) {
            if (candidate.format == VK_FORMAT_B8G8R8A8_UNORM) format = candidate;
        }
        // The swap chain images are only cleared and blitted into, never rendered to, so
        // transfer-destination use is the one usage they need.
        if ((capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) == 0)
            fail("a swap chain the copy can write", VK_ERROR_FORMAT_NOT_SUPPORTED);
        // A width of 0xFFFFFFFF means the surface lets the swap chain choose its size, and then
        // the window's requested size is used.
        swapExtent = capabilities.currentExtent.width != 0xFFFFFFFF ? capabilities.currentExtent
                                                                    : VkExtent2D{o.windowWidth, o.windowHeight};
        // Three images, as the renderer asks for with its usual buffering.
        std::uint32_t images = std::max(3u, capabilities.minImageCount);
        // A maxImageCount of zero means there is no upper limit. Minimums of 2 or 4 give 3 or 4
        // images; a maximum of 2 gives 2.
        if (capabilities.maxImageCount != 0) images = std::min(images, capabilities.maxImageCount);
        auto info = record<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
        info.surface = surface;
        info.minImageCount = images;
        info.imageFormat = format.format;
        info.imageColorSpace = format.colorSpace;
        info.imageExtent = swapExtent;
        info.imageArrayLayers = 1;
        info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.preTransform = capabilities.currentTransform;
        info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
        info.clipped = VK_TRUE;
        check(vkCreateSwapchainKHR(device, &info, nullptr, &swapChain), "vkCreateSwapchainKHR");
        vkGetSwapchainImagesKHR(device, swapChain, &count, nullptr);
        swapImages.resize(count);
        vkGetSwapchainImagesKHR(device, swapChain, &count, swapImages.data());
        auto semaphoreInfo = record<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        // One release semaphore per swap image, indexed by the acquired image index. A single
        // acquire semaphore is enough, because every frame waits on the fence for the submission
        // that waited on it before acquiring again.
        releaseSemaphores.resize(count);
        for (VkSemaphore& semaphore : releaseSemaphores)
            check(vkCreateSemaphore(device, &semaphoreInfo, nullptr, &semaphore), "vkCreateSemaphore");
        check(vkCreateSemaphore(device, &semaphoreInfo, nullptr, &acquireSemaphore), "vkCreateSemaphore");

        // The picture fitted into the window as the VI output pass fits it:
        // whole height with bars at the sides, or whole width.
        const float image = float(o.internalWidth) / float(o.internalHeight);
        const float window = float(swapExtent.width) / float(swapExtent.height);
        float width = float(swapExtent.width);
        float height = float(swapExtent.height);
        // With 320 x 240 in 1280 x 720, 1.33 < 1.78, so width = 960 and left = 160, giving (160,
        // 0)-(1120, 720). In 800 x 800 instead, height = 600 and top = 100, giving (0, 100)-(800,
        // 700).
        if (image < window) width = height * image;
        else height = width / image;
        const auto left = static_cast<std::int32_t>((float(swapExtent.width) - width) / 2);
        const auto top = static_cast<std::int32_t>((float(swapExtent.height) - height) / 2);
        fitted[0] = {left, top, 0};
        fitted[1] = {left + static_cast<std::int32_t>(width), top + static_cast<std::int32_t>(height), 1};
    }

    // One pool and one primary command buffer, reused every frame; RESET_COMMAND_BUFFER_BIT lets
    // vkBeginCommandBuffer reset it implicitly. The fence starts unsignalled: each submit signals
    // it and drawFrame resets it after waiting.
    void createFrameObjects() {
        auto poolInfo = record<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = family;
        check(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
        auto allocation = record<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocation.commandPool = pool;
        allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocation.commandBufferCount = 1;
        check(vkAllocateCommandBuffers(device, &allocation, &commands), "vkAllocateCommandBuffers");
        auto fenceInfo = record<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        check(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence");
    }

    // Single-mip, single-layer colour barrier recorded into the one command buffer, with no
    // transfer of queue ownership.
    void imageBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags fromAccess,
                      VkAccessFlags toAccess, VkPipelineStageFlags fromStage, VkPipelineStageFlags toStage) {
        auto barrier = record<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcAccessMask = fromAccess;
        barrier.dstAccessMask = toAccess;
        barrier.oldLayout = from;
        barrier.newLayout = to;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(commands, fromStage, toStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    }

    // Records and submits one frame, then waits for it to finish. Windowed, the frame also blits
    // the internal image into the swap chain image and presents it.
    void drawFrame(const Geometry& geometry) {
        // A program that builds its geometry every frame hands it over anew.
        std::memcpy(vertexMapping, geometry.vertices.data(), vertexBytes);
        std::uint32_t imageIndex = 0;
        if (!o.offscreen) {
            check(vkAcquireNextImageKHR(device, swapChain, UINT64_MAX, acquireSemaphore, VK_NULL_HANDLE, &imageIndex),
                  "vkAcquireNextImageKHR");
        }
        auto begin = record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        check(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer");
        VkClearValue clear{};
        // geometry.clear is the attachment's clear value, applied by the render pass's load
        // operation.
        std::memcpy(clear.color.float32, geometry.clear.data(), sizeof clear.color.float32);
        auto pass = record<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
        pass.renderPass = renderPass;
        pass.framebuffer = framebuffer;
        pass.renderArea = {{0, 0}, {o.internalWidth, o.internalHeight}};
        pass.clearValueCount = 1;
        pass.pClearValues = &clear;
        vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        const VkViewport viewport{0, 0, float(o.internalWidth), float(o.internalHeight), 0, 1};
        const VkRect2D scissor{{0, 0}, {o.internalWidth, o.internalHeight}};
        vkCmdSetViewport(commands, 0, 1, &viewport);
        vkCmdSetScissor(commands, 0, 1, &scissor);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(commands, 0, 1, &vertexBuffer, &offset);
        // The unchanged transform is pushed again before every draw, so each draw call also
        // carries a push constant update.
        for (const Draw& draw : geometry.draws) {
            vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(Matrix), geometry.transform.data());
            vkCmdDraw(commands, draw.count, 1, draw.first, 0);
        }
        vkCmdEndRenderPass(commands);

        if (!o.offscreen) {
            const VkImage image = swapImages[imageIndex];
            // Starting from UNDEFINED discards the image's previous contents. The transfer source
            // stage matches the stage at which the submission waits for the acquire semaphore.
            imageBarrier(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                         VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
            const VkClearColorValue black{{0, 0, 0, 1}};
            const VkImageSubresourceRange whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            // The black clear provides the bars around the fitted picture, because the blit writes
            // only the fitted rectangle.
            vkCmdClearColorImage(commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &whole);
            // Same layout on both sides: only a memory dependency, which orders the blit's writes
            // after the clear's.
            imageBarrier(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT);
            VkImageBlit blit{};
            blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            // Source is the whole internal image, (0, 0, 0) to (width, height, 1). The blit scales
            // it, with linear filtering, onto the fitted rectangle.
            blit.srcOffsets[1] = {static_cast<std::int32_t>(o.internalWidth), static_cast<std::int32_t>(o.internalHeight), 1};
            blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            blit.dstOffsets[0] = fitted[0];
            blit.dstOffsets[1] = fitted[1];
            vkCmdBlitImage(commands, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
            // No access and the bottom-of-pipe stage on the far side; presentation is ordered by
            // the release semaphore instead.
            imageBarrier(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                         VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
        }
        check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");

        // The first use of the swap image is the clear at the transfer stage, so the submission
        // waits for the acquisition only there.
        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        auto submit = record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        if (!o.offscreen) {
            submit.waitSemaphoreCount = 1;
            submit.pWaitSemaphores = &acquireSemaphore;
            submit.pWaitDstStageMask = &waitStage;
            submit.signalSemaphoreCount = 1;
            submit.pSignalSemaphores = &releaseSemaphores[imageIndex];
        }
        check(vkQueueSubmit(queue, 1, &submit, fence), "vkQueueSubmit");
        // The CPU blocks here until the GPU has finished, so every frame time includes the drawing
        // and the copy.
        check(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
        check(vkResetFences(device, 1, &fence), "vkResetFences");
        if (o.offscreen) return;

        auto present = record<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &releaseSemaphores[imageIndex];
        present.swapchainCount = 1;
        present.pSwapchains = &swapChain;
        present.pImageIndices = &imageIndex;
        const VkResult result = vkQueuePresentKHR(queue, &present);
        // SUBOPTIMAL is accepted; any other failure ends the program, since the swap chain is
        // never rebuilt.
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) fail("vkQueuePresentKHR", result);
    }

    // Releases objects in roughly the reverse order of creation: device children before the
    // device, the surface and messenger before the instance, and the X window after Vulkan. The
    // swap chain, surface, messenger and display are released only when they were created.
    void destroy() {
        vkDestroyFence(device, fence, nullptr);
        vkDestroyCommandPool(device, pool, nullptr);
        for (VkSemaphore semaphore : releaseSemaphores) vkDestroySemaphore(device, semaphore, nullptr);
        if (acquireSemaphore != VK_NULL_HANDLE) vkDestroySemaphore(device, acquireSemaphore, nullptr);
        if (swapChain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapChain, nullptr);
        vkUnmapMemory(device, vertexMemory);
        vkDestroyBuffer(device, vertexBuffer, nullptr);
        vkFreeMemory(device, vertexMemory, nullptr);
        vkDestroyPipeline(device, pipeline, nullptr);
        vkDestroyPipelineLayout(device, layout, nullptr);
        vkDestroyFramebuffer(device, framebuffer, nullptr);
        vkDestroyRenderPass(device, renderPass, nullptr);
        vkDestroyImageView(device, targetView, nullptr);
        vkDestroyImage(device, target, nullptr);
        vkFreeMemory(device, targetMemory, nullptr);
        vkDestroyDevice(device, nullptr);
        if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance, surface, nullptr);
        if (debugMessenger != VK_NULL_HANDLE) {
            auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
            if (destroyMessenger != nullptr) destroyMessenger(instance, debugMessenger, nullptr);
        }
        vkDestroyInstance(instance, nullptr);
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    // Shared by the image, its view and the render pass attachment, which must all agree.
    static constexpr VkFormat kTargetFormat = VK_FORMAT_R8G8B8A8_UNORM;

    Options o;
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT debugMessenger = VK_NULL_HANDLE;
    Display* display = nullptr;
    Window window = 0;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    std::uint32_t family = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkImage target = VK_NULL_HANDLE;
    VkDeviceMemory targetMemory = VK_NULL_HANDLE;
    VkImageView targetView = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkBuffer vertexBuffer = VK_NULL_HANDLE;
    VkDeviceMemory vertexMemory = VK_NULL_HANDLE;
    // Persistent mapping of vertexMemory, written by drawFrame and unmapped in destroy.
    void* vertexMapping = nullptr;
    std::size_t vertexBytes = 0;
    VkSwapchainKHR swapChain = VK_NULL_HANDLE;
    VkExtent2D swapExtent{};
    // Corners of the blit destination inside the swap chain image, computed once in
    // createSwapChain.
    std::array<VkOffset3D, 2> fitted{};
    std::vector<VkImage> swapImages;
    VkSemaphore acquireSemaphore = VK_NULL_HANDLE;
    std::vector<VkSemaphore> releaseSemaphores;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
};

// A flag that takes values needs all of them to follow it; "--window 1920" at the end falls
// through to the unknown-argument branch and returns false. A flag given twice keeps its later
// value. atoi reads text that is not a number as 0, which the final check then rejects.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool one = i + 1 < argc;
        const bool two = i + 2 < argc;
        if (a == "--frames" && one) {
            o.frames = std::atoi(argv[++i]);
        } else if (a == "--window" && two) {
            o.windowWidth = static_cast<std::uint32_t>(std::atoi(argv[++i]));
            o.windowHeight = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        } else if (a == "--internal" && two) {
            o.internalWidth = static_cast<std::uint32_t>(std::atoi(argv[++i]));
            o.internalHeight = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        } else if (a == "--field") {
            o.field = true;
        } else if (a == "--offscreen") {
            o.offscreen = true;
        } else if (a == "--validate") {
            o.validate = true;
        } else {
            return false;
        }
    }
    // Every count and size must be positive; for example "--frames 0" or "--internal 320 0" fails
    // here.
    return o.frames > 0 && o.windowWidth > 0 && o.windowHeight > 0 && o.internalWidth > 0 && o.internalHeight > 0;
}

} // namespace

// Exits with 2 on bad arguments; otherwise the exit status comes from run: 0, or 3 after
// validation messages, with fail ending the process with 1.
int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: plain_scene_frames [--frames N] [--window W H] [--internal W H] [--field] "
                             "[--offscreen] [--validate]\n");
        return 2;
    }
    return Program(options).run();
}
