#!/usr/bin/env python3
"""Writes the SPIR-V assembly of a stand-in for the raster ubershader's pixel
module, of about its size (some 16,000 instructions and 70,000 words): five
specialization constants (SpecIds 0 to 4) whose bit fields steer a chain of
stages, each a switch over one 3-bit field with eight cases and a default
that transform a running colour, joined by an OpPhi, then a selection on one
bit. No loops, like the real module. The specializer tests write their
fixture fold/ubershader_like.spvasm with it (tests/fixtures/spirv_specializer/gen.py,
12 stages); the benchmark specializes the real module.

Usage: spirv_ubershader_gen.py <output.spvasm> [stages]
"""
import sys


def main():
    output = sys.argv[1]
    stages = int(sys.argv[2]) if len(sys.argv) > 2 else 220
    out = [f"; Written by spirv_ubershader_gen.py ({stages} stages); edit the generator, not this file."]
    emit = out.append
    emit("OpCapability Shader")
    emit("OpMemoryModel Logical GLSL450")
    emit('OpEntryPoint Fragment %main "PSMain" %in_color %out_color')
    emit("OpExecutionMode %main OriginUpperLeft")
    emit('OpName %main "PSMain"')
    for name in ("rpOtherModeL", "rpOtherModeH", "rpColorCombinerL", "rpColorCombinerH", "rpFlagsValue"):
        emit(f'OpName %{name} "{name}"')
    emit("OpDecorate %in_color Location 0")
    emit("OpDecorate %out_color Location 0")
    for spec_id, name in enumerate(("rpOtherModeL", "rpOtherModeH", "rpColorCombinerL", "rpColorCombinerH",
                                    "rpFlagsValue")):
        emit(f"OpDecorate %{name} SpecId {spec_id}")
    emit("%void = OpTypeVoid")
    emit("%fn = OpTypeFunction %void")
    emit("%uint = OpTypeInt 32 0")
    emit("%bool = OpTypeBool")
    emit("%float = OpTypeFloat 32")
    emit("%v4 = OpTypeVector %float 4")
    emit("%ptr_in = OpTypePointer Input %v4")
    emit("%ptr_out = OpTypePointer Output %v4")
    emit("%in_color = OpVariable %ptr_in Input")
    emit("%out_color = OpVariable %ptr_out Output")
    emit("%uint_0 = OpConstant %uint 0")
    emit("%uint_1 = OpConstant %uint 1")
    emit("%uint_7 = OpConstant %uint 7")
    for shift in range(32):
        emit(f"%shift_{shift} = OpConstant %uint {shift}")
    for k in range(9):
        emit(f"%scale_{k} = OpConstant %float {0.5 + k * 0.125}")
        emit(f"%bias_{k} = OpConstant %float {k * 0.0625}")
    for name in ("rpOtherModeL", "rpOtherModeH", "rpColorCombinerL", "rpColorCombinerH", "rpFlagsValue"):
        emit(f"%{name} = OpSpecConstant %uint 0")
    specs = ("rpOtherModeL", "rpOtherModeH", "rpColorCombinerL", "rpColorCombinerH", "rpFlagsValue")

    emit("%main = OpFunction %void None %fn")
    emit("%entry = OpLabel")
    emit("%acc_0 = OpLoad %v4 %in_color")
    for i in range(stages):
        spec = specs[i % 5]
        shift = (3 * i) % 29
        acc = f"%acc_{i}"
        emit(f"%shifted_{i} = OpShiftRightLogical %uint %{spec} %shift_{shift}")
        emit(f"%field_{i} = OpBitwiseAnd %uint %shifted_{i} %uint_7")
        emit(f"OpSelectionMerge %merge_{i} None")
        cases = " ".join(f"{k} %case_{i}_{k}" for k in range(8))
        emit(f"OpSwitch %field_{i} %case_{i}_8 {cases}")
        for k in range(9):
            emit(f"%case_{i}_{k} = OpLabel")
            emit(f"%scaled_{i}_{k} = OpVectorTimesScalar %v4 {acc} %scale_{k}")
            emit(f"%x_{i}_{k} = OpCompositeExtract %float %scaled_{i}_{k} 0")
            emit(f"%y_{i}_{k} = OpFAdd %float %x_{i}_{k} %bias_{k}")
            emit(f"%mixed_{i}_{k} = OpCompositeInsert %v4 %y_{i}_{k} %scaled_{i}_{k} 0")
            emit(f"OpBranch %merge_{i}")
        emit(f"%merge_{i} = OpLabel")
        pairs = " ".join(f"%mixed_{i}_{k} %case_{i}_{k}" for k in range(9))
        emit(f"%picked_{i} = OpPhi %v4 {pairs}")
        # A selection on one bit: keep the colour or take its square.
        bit_spec = specs[(i + 2) % 5]
        emit(f"%bit_{i} = OpShiftRightLogical %uint %{bit_spec} %shift_{(7 * i) % 32}")
        emit(f"%low_{i} = OpBitwiseAnd %uint %bit_{i} %uint_1")
        emit(f"%set_{i} = OpINotEqual %bool %low_{i} %uint_0")
        emit(f"OpSelectionMerge %join_{i} None")
        emit(f"OpBranchConditional %set_{i} %square_{i} %join_{i}")
        emit(f"%square_{i} = OpLabel")
        emit(f"%squared_{i} = OpFMul %v4 %picked_{i} %picked_{i}")
        emit(f"OpBranch %join_{i}")
        emit(f"%join_{i} = OpLabel")
        emit(f"%acc_{i + 1} = OpPhi %v4 %squared_{i} %square_{i} %picked_{i} %merge_{i}")
    emit(f"OpStore %out_color %acc_{stages}")
    emit("OpReturn")
    emit("OpFunctionEnd")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
