// The entry-point texts the DXIL path compiles for one description: a
// `getRenderParams` that returns the description's words, and entry points
// that hand them to the embedded libraries' RasterVS and RasterPS.

#include "targets/raster_shader.h"

namespace Plix {

namespace {

// Declares the select wrappers and the RenderParams struct; the description's text must define a
// local named rp of this type, as getRenderParams returns rp right after it.
constexpr const char* kPrelude = "uint select_uint(bool cond, uint val1, uint val2) {\n"
                                 "    return select(cond, val1, val2);\n"
                                 "}\n"
                                 "int select_int(bool cond, int val1, int val2) {\n"
                                 "    return select(cond, val1, val2);\n"
                                 "}\n"
                                 " typedef uint RenderFlags;\n"
                                 "    struct RenderParams {\n"
                                 "        uint ccL;\n"
                                 "        uint ccH;\n"
                                 "        uint omL;\n"
                                 "        uint omH;\n"
                                 "        RenderFlags flags;\n"
                                 "    };\n"
                                 "\n";

} // namespace

RasterShaderText RasterShader::generateShaderText(const ShaderDescription& description) {
    // Both stages start from the same prelude and getRenderParams, so they see identical
    // parameters.
    const std::string common = std::string(kPrelude) + "RenderParams getRenderParams() {" +
                               description.writeRenderParamsText() + "; return rp; }";
    // Bit 3: no separate flat colour. The vertex stage drops it into a local
    // and the pixel stage takes the smooth colour in its place.
    const bool noFlat = (description.flags & (1u << 3)) != 0;

    RasterShaderText text;
    text.vertexText = common;
    // RasterVS is only declared here, so this declaration must match the library's signature;
    // VSMain passes its inputs and outputs straight through.
    text.vertexText += "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
                       "float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in "
                       "float2 iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out "
                       "float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0";
    // With no flat colour the parameter list closes and oFlatColor becomes a local, so the
    // RasterVS call below is the same in both cases.
    text.vertexText += noFlat ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    text.vertexText +=
        "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

    text.pixelText = common;
    text.pixelText += "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
                      "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 "
                      "vertexUV : TEXCOORD, in float4 vertexSmoothColor : COLOR0";
    // The flat colour is read without interpolation, taken from a single vertex of the triangle.
    if (!noFlat) text.pixelText += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    // Two colour outputs: the second is the source that the pipeline's SRC1_ALPHA blend reads.
    text.pixelText += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    if (noFlat) text.pixelText += "float4 vertexFlatColor = vertexSmoothColor;";
    // The bool argument is always false here, and a false result from RasterPS discards the pixel.
    text.pixelText += "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, "
                      "vertexUV, vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   "
                      "pixelColor = resultColor;   pixelAlpha = resultAlpha;}";
    return text;
}

} // namespace Plix
