#include "colors.hlsli"

float4 PSMain() : SV_Target0 {
    return kColor;
}
