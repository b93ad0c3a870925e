/*
 * Builds the descriptor layouts of the framebuffer passes. Each constructor adds its ranges with
 * explicit binding numbers, stores the index addRange returns in the member that the recording
 * code later passes to setBuffer or setTexture, and calls finish to create the set on the device.
 * The numbers differ between sets: the change counter sits at binding 0 in
 * ChangeCountDescriptorSet and at binding 3 in FramebufferWriteDescriptorSet.
 */
#include "targets/framebuffer_descriptor_sets.h"

namespace Plix {

using Type = Tarvis::RenderDescriptorRangeType;

ChangeCountDescriptorSet::ChangeCountDescriptorSet(Tarvis::RenderDevice* device) {
    gOutputCount = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 0);
    finish(device);
}

FramebufferWriteDescriptorSet::FramebufferWriteDescriptorSet(Tarvis::RenderDevice* device) {
    // Set 0 of the upload pass in FramebufferChangePool::writeRAM. The storage's own write set is
    // bound beside it as set 1.
    gNewInput = addRange(Type::FORMATTED_BUFFER, 1);
    gCurInput = addRange(Type::FORMATTED_BUFFER, 2);
    // The same counter buffer bound by ChangeCountDescriptorSet, so that the reset pass and the
    // compare pass see one value.
    gOutputCount = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 3);
    finish(device);
}

FramebufferChangesDescriptorSet::FramebufferChangesDescriptorSet(Tarvis::RenderDevice* device) {
    gOutputChangeColor = addRange(Type::READ_WRITE_TEXTURE, 0);
    gOutputChangeDepth = addRange(Type::READ_WRITE_TEXTURE, 1);
    gOutputChangeBoolean = addRange(Type::READ_WRITE_TEXTURE, 2);
    finish(device);
}

FramebufferChangesDrawDescriptorSet::FramebufferChangesDrawDescriptorSet(Tarvis::RenderDevice* device) {
    gColor = addRange(Type::TEXTURE, 1);
    gDepth = addRange(Type::TEXTURE, 2);
    gBoolean = addRange(Type::TEXTURE, 3);
    finish(device);
}

FramebufferReinterpretDescriptorSet::FramebufferReinterpretDescriptorSet(Tarvis::RenderDevice* device) {
    gInputColor = addRange(Type::TEXTURE, 1);
    gInputTLUT = addRange(Type::TEXTURE, 2);
    gOutput = addRange(Type::READ_WRITE_TEXTURE, 3);
    finish(device);
}

FramebufferReadBufferDescriptorSet::FramebufferReadBufferDescriptorSet(Tarvis::RenderDevice* device) {
    // Set 0 of the readback conversion, paired with FramebufferReadTextureDescriptorSet as set 1.
    gOutput = addRange(Type::READ_WRITE_FORMATTED_BUFFER, 1);
    finish(device);
}

FramebufferReadTextureDescriptorSet::FramebufferReadTextureDescriptorSet(Tarvis::RenderDevice* device) {
    gInput = addRange(Type::TEXTURE, 0);
    finish(device);
}

FramebufferParamsDescriptorSet::FramebufferParamsDescriptorSet(Tarvis::RenderDevice* device) {
    fbParams = addRange(Type::CONSTANT_BUFFER, 0);
    colorTarget = addRange(Type::TEXTURE, 1);
    gBackgroundDepth = addRange(Type::TEXTURE, 2);
    finish(device);
}

} // namespace Plix
