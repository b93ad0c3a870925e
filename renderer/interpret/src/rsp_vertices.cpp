// The vertex path: loads copy the console's vertices into the vertex buffer
// and append one workload vertex each, with the transforms, fog, lights and
// lookAt in force recorded beforehand when they changed. The GPU transforms
// and lights the vertices; only clip and screen positions are computed here,
// for the triangle areas, the depth branches and the modify-vertex command.

#include <bit>
#include <cstring>

#include "app/enhancement_configuration.h"
#include "app/workload.h"
#include "interpret/rsp.h"
#include "interpret/state.h"

namespace Plix {

namespace {

constexpr std::uint32_t fogBit = 0x10000;
constexpr std::uint32_t lightingBit = 0x20000;
constexpr std::uint32_t textureGenBit = 0x40000;
constexpr std::uint32_t textureGenLinearBit = 0x80000;

using VertexEntry = std::array<std::uint8_t, 16>;

// An entry holds the console's bytes in host word order: the halfword at
// console offset o lies at o ^ 2, the byte at o ^ 3.
std::int16_t entryHalf(const VertexEntry& entry, std::uint32_t offset) {
    // For example, console halfword offset 8 is read from host bytes 10 and 11, and console byte
    // 12 is read from host byte 15.
    std::int16_t value;
    std::memcpy(&value, &entry[offset ^ 2], sizeof(value));
    return value;
}

void setEntryHalf(VertexEntry& entry, std::uint32_t offset, std::uint16_t value) {
    std::memcpy(&entry[offset ^ 2], &value, sizeof(value));
}

std::uint8_t entryByte(const VertexEntry& entry, std::uint32_t offset) { return entry[offset ^ 3]; }

void setEntryByte(VertexEntry& entry, std::uint32_t offset, std::uint8_t value) { entry[offset ^ 3] = value; }

bool fitsBuffer(std::uint32_t count, std::uint32_t index) {
    // The sum is taken in 64 bits so a huge count cannot wrap past the check. For example, index
    // vertexCount - 1 with count 1 fits, and with count 2 it does not.
    return index < RSP::vertexCount && std::uint64_t(index) + count <= RSP::vertexCount;
}

Float3 rotate(const Float3& v, const MatrixRows3& rows) {
    // A row vector multiplied by the 3x3 rows, the same convention as transformPoint.
    return Float3{v.x * rows[0].x + v.y * rows[1].x + v.z * rows[2].x,
                  v.x * rows[0].y + v.y * rows[1].y + v.z * rows[2].y,
                  v.x * rows[0].z + v.y * rows[1].z + v.z * rows[2].z};
}

Float4 transformPoint(float x, float y, float z, const Matrix& m) {
    Float4 out;
    for (int c = 0; c < 4; c++) {
        // The point is treated as [x y z 1], so row 3 of the matrix supplies the translation.
        out[c] = x * m.at(0, c) + y * m.at(1, c) + z * m.at(2, c) + m.at(3, c);
    }
    return out;
}

// Steps 1 to 7 of a batch: the records that changed since the last one.
void recordBatchState(RSP& rsp, DrawData& data) {
    TransformGroupStack& groupsA = rsp.transformGroupsA;
    // A pending transform group of the first stack is recorded before any world transform, because
    // each world record stores the group index current at that time.
    if (groupsA.pending) {
        groupsA.recordedIndex = static_cast<std::uint32_t>(data.transformGroups.size());
        data.transformGroups.push_back(groupsA.top());
        groupsA.pending = false;
    }

    bool appended = false;
    // When the stacks changed, the combined matrix is rebuilt from them and a fresh world
    // transform of modelview times correction is recorded. Both pending flags clear, so a forced
    // matrix set earlier is overwritten.
    if (rsp.modelViewChanged) {
        rsp.combined = rsp.modelViewTop().matrix * rsp.projectionTop().loaded;
        rsp.modelViewChanged = false;
        rsp.forcedMatrixPending = false;
        rsp.worldIndex = static_cast<std::int16_t>(data.worldTransforms.size());
        data.worldTransforms.push_back(rsp.modelViewTop().matrix * rsp.correction);
        appended = true;
    } else if (rsp.forcedMatrixPending) {
        // A forced combined matrix: its world part is what remains once the
        // projection is taken back out.
        rsp.forcedMatrixPending = false;
        ProjectionLevel& projection = rsp.projectionTop();
        // The projection inverse is computed only when the projection changed since the last
        // inversion.
        if (!rsp.inverseValid) {
            projection.inverse = inverseMatrix(projection.loaded);
            rsp.inverseValid = true;
        }
        rsp.worldIndex = static_cast<std::int16_t>(data.worldTransforms.size());
        data.worldTransforms.push_back(rsp.combined * projection.inverse * rsp.correction);
        appended = true;
    }
    if (appended) {
        const ModelViewLevel& modelView = rsp.modelViewTop();
        rsp.state->workload->transformsByAddress.insert(
            {modelView.physicalAddress, static_cast<std::uint32_t>(data.worldTransformGroups.size())});
        data.worldTransformGroups.push_back(groupsA.recordedIndex);
        data.worldSegmentedAddresses.push_back(modelView.segmentedAddress);
        data.worldPhysicalAddresses.push_back(modelView.physicalAddress);
        // Records where this world transform's vertices begin in the vertex streams.
        data.worldFirstVertices.push_back(static_cast<std::uint32_t>(data.vertexWorldIndices.size()));
    }

    // A negative projectionSlot means no projection has been added yet. The draw call is flushed
    // so earlier vertices keep their own projection.
    if (rsp.projectionSlot < 0 || rsp.projectionChanged || rsp.viewportChanged) {
        rsp.state->flush();
        rsp.addProjection(rsp.projectionKind());
    }

    const std::uint32_t mode = rsp.geometryMode();
    if ((mode & lightingBit) != 0) {
        if (rsp.lightsChanged) rsp.recordLights();
        // With lighting off, light index and count 0 make the vertices unlit.
        rsp.lightIndex = static_cast<std::int16_t>(rsp.firstLightRecord);
        rsp.vertexLightCount = static_cast<std::uint8_t>(rsp.lightRecordCount);
    } else {
        rsp.lightIndex = 0;
        rsp.vertexLightCount = 0;
    }

    if ((mode & fogBit) != 0) {
        if (rsp.fogChanged) {
            rsp.fogRecordIndex = static_cast<std::uint32_t>(data.rspFogs.size());
            data.rspFogs.push_back(RSPFog{rsp.fogMultiplier, rsp.fogOffset});
            rsp.fogChanged = false;
        }
        // Stored one above the record index, so 0 can mean fog off. Record 0 becomes index 1.
        rsp.fogIndex = static_cast<std::int16_t>(rsp.fogRecordIndex + 1);
    } else {
        rsp.fogIndex = 0;
    }

    if ((mode & (lightingBit | textureGenBit)) == (lightingBit | textureGenBit)) {
        if (rsp.lookAtChanged) {
            rsp.lookAtRecordIndex = static_cast<std::uint32_t>(data.lookAts.size());
            data.lookAts.push_back(
                RSPLookAt{rotate(rsp.lookAtX, rsp.correctionRows), rotate(rsp.lookAtY, rsp.correctionRows)});
            rsp.lookAtChanged = false;
        }
        // Record index times 4, plus 3 for linear generation or 1 otherwise. Record 2 gives 11
        // when linear and 9 when not, and 0 is left to mean no generation.
        rsp.lookAtIndex =
            static_cast<std::int16_t>(rsp.lookAtRecordIndex * 4 + ((mode & textureGenLinearBit) != 0 ? 3 : 1));
    } else {
        rsp.lookAtIndex = 0;
    }
}

// Replaces three floats per new vertex with those of an override buffer. The
// buffer is indexed by the load's distance from the override's base, so a
// load below the base, or one whose floats leave guest memory, keeps its own.
void applyOverride(const RSP& rsp, const VertexOverride& slot, std::uint32_t address, std::uint32_t vertexSize,
                   std::uint32_t firstVertex, std::uint32_t count, std::vector<float>& stream) {
    if (slot.enabled == 0) return;
    const std::uint32_t buffer = rsp.fromSegmented(slot.bufferAddress);
    const std::uint32_t base = rsp.fromSegmented(slot.baseAddress);
    if (address < base) return;
    // For example, a load 48 bytes past the base with 16-byte vertices starts at override vertex
    // 3, which is read 36 bytes into the buffer.
    const std::uint64_t first = (address - base) / vertexSize;
    const GuestMemoryView& memory = rsp.state->memory;
    for (std::uint32_t k = 0; k < count; k++) {
        const std::uint64_t at = buffer + 12 * (first + k);
        // The 64-bit sum keeps an address near the top of the 32-bit space from wrapping. A vertex
        // whose 12 bytes cannot be read keeps its own floats.
        if (at + 12 > (std::uint64_t(1) << 32) || !memory.range(static_cast<std::uint32_t>(at), 12)) continue;
        for (std::uint32_t i = 0; i < 3; i++) {
            const std::uint32_t word = memory.word(static_cast<std::uint32_t>(at + 4 * i)).value_or(0);
            stream[3 * (firstVertex + k) + i] = std::bit_cast<float>(word);
        }
    }
}

void processBatch(RSP& rsp, std::uint32_t address, std::uint32_t first, std::uint32_t end, std::uint32_t vertexSize,
                  bool pushVelocities) {
    DrawData& data = rsp.state->workload->drawData;
    // Records first, so the indices copied into each vertex below name the state in force for this
    // batch.
    recordBatchState(rsp, data);

    const std::uint32_t firstVertex = static_cast<std::uint32_t>(data.vertexWorldIndices.size());
    const std::uint32_t count = end - first;
    for (std::uint32_t v = first; v < end; v++) {
        const VertexEntry& entry = rsp.vertices[v];
        const std::uint32_t index = static_cast<std::uint32_t>(data.vertexWorldIndices.size());
        data.positions.insert(data.positions.end(),
                              {float(entryHalf(entry, 0)), float(entryHalf(entry, 2)), float(entryHalf(entry, 4))});
        data.colors.insert(data.colors.end(),
                           {entryByte(entry, 12), entryByte(entry, 13), entryByte(entry, 14), entryByte(entry, 15)});
        data.vertexViewProjIndices.push_back(static_cast<std::uint16_t>(rsp.viewProjIndex));
        data.vertexWorldIndices.push_back(static_cast<std::uint16_t>(rsp.worldIndex));
        data.vertexFogIndices.push_back(static_cast<std::uint16_t>(rsp.fogIndex));
        data.vertexLightIndices.push_back(static_cast<std::uint16_t>(rsp.lightIndex));
        data.vertexLightCounts.push_back(rsp.vertexLightCount);
        data.vertexLookAtValues.push_back(static_cast<std::uint16_t>(rsp.lookAtIndex));
        // Maps the buffer entry to its workload vertex for triangles and modifyVertex. Clearing
        // the used bit means no triangle references this copy yet.
        rsp.vertexIndices[v] = index;
        rsp.usedVertices.reset(v);
        // Velocity loads have already pushed their own velocities before this batch, so they pass
        // false here.
        if (pushVelocities) {
            data.positionVelocities.insert(data.positionVelocities.end(), {0.0f, 0.0f, 0.0f});
            data.texcoordVelocities.insert(data.texcoordVelocities.end(), {0.0f, 0.0f});
        }
    }

    // Overrides are applied after the positions are appended but before the clip positions are
    // computed, so the clip and screen positions use the overridden floats.
    applyOverride(rsp, rsp.vertexOverrides[0], address, vertexSize, firstVertex, count, data.positions);
    applyOverride(rsp, rsp.vertexOverrides[1], address, vertexSize, firstVertex, count, data.positionVelocities);

    const RSPViewport& viewport = rsp.viewportTop();
    for (std::uint32_t k = 0; k < count; k++) {
        const float* position = &data.positions[3 * (firstVertex + k)];
        const Float4 clip = transformPoint(position[0], position[1], position[2], rsp.combined);
        data.clipPositions.push_back(clip);
        // Perspective divide, then the viewport. The y axis is negated, so clip y grows upward
        // while screen y grows downward.
        data.screenPositions.push_back(Float4{clip.x / clip.w * viewport.scale.x + viewport.translate.x,
                                              -(clip.y / clip.w) * viewport.scale.y + viewport.translate.y,
                                              clip.z / clip.w * viewport.scale.z + viewport.translate.z, 0.0f});
    }

    const bool textureGen = (rsp.geometryMode() & (lightingBit | textureGenBit)) == (lightingBit | textureGenBit);
    for (std::uint32_t v = first; v < end; v++) {
        if (textureGen) {
            // With texture generation on, only the scales are stored for each vertex, and the
            // coordinates come from the lookAt index.
            data.texcoords.insert(data.texcoords.end(), {float(rsp.textureScaleS), float(rsp.textureScaleT)});
        } else {
            const VertexEntry& entry = rsp.vertices[v];
            constexpr float unit = 1.0f / float(1 << 21);
            // For example, s = 1024 with a scale of 0x8000 gives 1024 * 32768 / 2^21 = 16.
            data.texcoords.insert(data.texcoords.end(),
                                  {float(entryHalf(entry, 8)) * float(rsp.textureScaleS) * unit,
                                   float(entryHalf(entry, 10)) * float(rsp.textureScaleT) * unit});
        }
    }
}

// Copies `count` console vertices of 16 bytes from a 16-byte stride into the
// buffer; false when they leave guest memory.
bool copyVertices(RSP& rsp, std::uint32_t physical, std::uint32_t stride, std::uint32_t count, std::uint32_t index) {
    const GuestMemoryView& memory = rsp.state->memory;
    // One range check covers all count * stride bytes. With a 24-byte stride, only the first 16
    // bytes of each vertex reach the buffer.
    const auto bytes = memory.range(physical, std::uint64_t(count) * stride);
    if (!bytes) return false;
    for (std::uint32_t i = 0; i < count; i++) {
        std::memcpy(rsp.vertices[index + i].data(), bytes->data() + std::size_t(i) * stride, 16);
    }
    return true;
}

} // namespace

void RSP::loadVertices(std::uint32_t address, std::uint32_t count, std::uint32_t index) {
    // Every load validates its buffer slots first and returns without a trace when they do not fit
    // or are not readable.
    if (!fitsBuffer(count, index)) return;
    const std::uint32_t physical = fromSegmented(address);
    if (!copyVertices(*this, physical, 16, count, index)) return;
    processVertices(physical, index, index + count);
}

void RSP::loadColorIndexedVertices(std::uint32_t address, std::uint32_t count, std::uint32_t index) {
    if (!fitsBuffer(count, index)) return;
    const std::uint32_t translated = fromSegmentedUnaligned(address);
    const std::uint32_t physical =
        ((translated & 0x80000000u) != 0 && state->extendedFlag) ? translated & 0x7FFFFFFFu : translated & 0xFFFFFCu;
    const GuestMemoryView& memory = state->memory;
    if (!memory.range(physical, std::uint64_t(count) * 12)) return;
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint32_t at = physical + 12 * i;
        VertexEntry& entry = vertices[index + i];
        // Each 12-byte vertex holds positions at 0, 2 and 4 and texture coordinates at 8 and 10,
        // written to the same console offsets as a 16-byte entry.
        for (std::uint32_t offset : {0u, 2u, 4u, 8u, 10u}) {
            setEntryHalf(entry, offset, memory.halfword(at + offset).value_or(0));
        }
        // The table offset is added unmasked, as the microcode does.
        const std::uint32_t color = vertexColorBase + memory.byte(at + 7).value_or(0);
        for (std::uint32_t c = 0; c < 4; c++) {
            setEntryByte(entry, 12 + c, memory.byte(color + c).value_or(0));
        }
    }
    processColorIndexedVertices(physical, index, index + count);
}

void RSP::loadVelocityVertices(std::uint32_t address, std::uint32_t count, std::uint32_t index) {
    if (!fitsBuffer(count, index)) return;
    const std::uint32_t physical = fromSegmented(address);
    if (!copyVertices(*this, physical, 24, count, index)) return;
    DrawData& data = state->workload->drawData;
    const GuestMemoryView& memory = state->memory;
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint32_t at = physical + 24 * i;
        const auto half = [&](std::uint32_t offset) {
            return float(static_cast<std::int16_t>(memory.halfword(at + offset).value_or(0)));
        };
        // The velocity is the current position minus the halves at 16, 18 and 20. For example, x =
        // 100 over 96 gives 4.
        data.positionVelocities.insert(data.positionVelocities.end(),
                                       {half(0) - half(16), half(2) - half(18), half(4) - half(20)});
        data.texcoordVelocities.insert(data.texcoordVelocities.end(), {0.0f, 0.0f});
    }
    processVelocityVertices(physical, index, index + count);
}

void RSP::processVertices(std::uint32_t address, std::uint32_t first, std::uint32_t end) {
    // The third argument is the guest vertex size, which applyOverride uses to turn the load's
    // offset into an override index.
    processBatch(*this, address, first, end, 16, true);
}

void RSP::processColorIndexedVertices(std::uint32_t address, std::uint32_t first, std::uint32_t end) {
    processBatch(*this, address, first, end, 12, true);
}

void RSP::processVelocityVertices(std::uint32_t address, std::uint32_t first, std::uint32_t end) {
    processBatch(*this, address, first, end, 24, false);
}

void RSP::setVertexColorBase(std::uint32_t address) { vertexColorBase = fromSegmented(address); }

void RSP::setVertexOverride(bool enabled, std::uint32_t slot, std::uint32_t bufferAddress, std::uint32_t baseAddress) {
    if (slot >= vertexOverrides.size()) return;
    // A slot beyond the table is ignored. Disabling keeps the addresses but clears the flag that
    // applyOverride checks.
    vertexOverrides[slot] = VertexOverride{bufferAddress, baseAddress, static_cast<std::uint8_t>(enabled ? 1 : 0)};
}

void RSP::modifyVertex(std::uint32_t entry, std::uint32_t offset, std::uint32_t value) {
    if (entry >= vertexCount) return;
    DrawData& data = state->workload->drawData;
    // c is the workload vertex behind the buffer entry.
    std::uint32_t c = vertexIndices[entry];
    if (c >= data.vertexWorldIndices.size()) return;

    // A vertex a triangle already uses is appended again across every stream. The entry then
    // points at the copy, and the edit below touches only the copy.
    if (usedVertices.test(entry)) {
        // Earlier triangles keep the vertex as they drew it.
        const auto copy = [c](auto& stream, std::size_t width) {
            for (std::size_t i = 0; i < width; i++) {
                stream.push_back(stream[width * c + i]);
            }
        };
        copy(data.positions, 3);
        copy(data.positionVelocities, 3);
        copy(data.texcoords, 2);
        copy(data.texcoordVelocities, 2);
        copy(data.colors, 4);
        copy(data.vertexViewProjIndices, 1);
        copy(data.vertexFogIndices, 1);
        copy(data.vertexLightIndices, 1);
        copy(data.vertexLightCounts, 1);
        copy(data.vertexLookAtValues, 1);
        copy(data.clipPositions, 1);
        copy(data.screenPositions, 1);
        // Its length counts the vertices, so it is appended last and then used to find the copy's
        // index.
        copy(data.vertexWorldIndices, 1); // last: its length counts the vertices
        c = static_cast<std::uint32_t>(data.vertexWorldIndices.size() - 1);
        vertexIndices[entry] = c;
        usedVertices.reset(entry);
    }

    switch (offset) {
    case 0x10:
        for (std::uint32_t i = 0; i < 4; i++) {
            // The bytes are taken from the top down: 0xAABBCCDD gives the colour AA, BB, CC, DD.
            // Fog and lights are cleared, so the colour is used as written.
            data.colors[4 * c + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        }
        data.vertexFogIndices[c] = 0;
        data.vertexLightIndices[c] = 0;
        data.vertexLightCounts[c] = 0;
        break;
    case 0x14:
        // The halves are in 1/32 units, the upper one read unsigned and the lower one signed. For
        // example, 0x00400020 gives s = 2 and t = 1. Clearing the lookAt value stops texture
        // generation from overwriting them.
        data.texcoords[2 * c] = float(value >> 16) / 32.0f;
        data.texcoords[2 * c + 1] = float(static_cast<std::int16_t>(value & 0xFFFF)) / 32.0f;
        data.vertexLookAtValues[c] = 0;
        break;
    case 0x18:
        // The edit is logged by slot: 2 * c for x and y, 2 * c + 1 for z. The screen position here
        // is updated too, for the triangle areas and branches that follow.
        data.screenModifications.insert(data.screenModifications.end(), {2 * c, value});
        // x and y are signed quarter pixels. For example, 0x00280014 gives (10, 5).
        data.screenPositions[c].x = float(static_cast<std::int16_t>(value >> 16)) / 4.0f;
        data.screenPositions[c].y = float(static_cast<std::int16_t>(value & 0xFFFF)) / 4.0f;
        break;
    case 0x1C:
        data.screenModifications.insert(data.screenModifications.end(), {2 * c + 1, value});
        // z is read as a 16.16 fixed-point value.
        data.screenPositions[c].z = float(value) / 65536.0f;
        break;
    default:
        break;
    }
}

namespace {

bool forcedBranch(const RSP& rsp) {
    const EnhancementConfiguration* enhancement = rsp.state->links.enhancementConfiguration;
    // A branch is forced either by the interpreter's own flag or by the enhancement configuration,
    // when one is linked.
    return rsp.alwaysBranch || (enhancement != nullptr && enhancement->forceBranch);
}

// The entry's workload vertex, or null for an entry beyond the buffer or one
// whose vertex is not in this frame's workload.
const std::uint32_t* branchVertex(const RSP& rsp, std::uint32_t entry) {
    if (entry >= RSP::vertexCount) return nullptr;
    const std::uint32_t& index = rsp.vertexIndices[entry];
    // Checked against the screen positions because both branch tests read that frame's vertex
    // streams.
    if (index >= rsp.state->workload->drawData.screenPositions.size()) return nullptr;
    return &index;
}

void takeBranch(const RSP& rsp, std::uint32_t target, DisplayList*& command) {
    // command ends one DisplayList entry before the host address of the translated target, so a
    // single step forward reaches the target.
    command = reinterpret_cast<DisplayList*>(rsp.state->fromRDRAM(rsp.fromSegmented(target))) - 1;
}

} // namespace

void RSP::branchZ(std::uint32_t target, std::uint32_t entry, std::uint32_t value, DisplayList*& command) {
    bool taken = forcedBranch(*this);
    if (!taken) {
        if (const std::uint32_t* index = branchVertex(*this, entry)) {
            // The value is scaled by 1/65536 and compared with the vertex's screen z scaled by
            // 1024. An entry with no vertex in this frame never branches unless a branch is
            // forced.
            taken = float(value) / 65536.0f > state->workload->drawData.screenPositions[*index].z * 1024.0f;
        }
    }
    if (taken) takeBranch(*this, target, command);
}

void RSP::branchW(std::uint32_t target, std::uint32_t entry, std::uint32_t value, DisplayList*& command) {
    bool taken = forcedBranch(*this);
    if (!taken) {
        if (const std::uint32_t* index = branchVertex(*this, entry)) {
            // The branch is taken when the value exceeds the vertex's clip w. An entry with no
            // vertex in this frame never branches unless a branch is forced.
            taken = float(value) > state->workload->drawData.clipPositions[*index].w;
        }
    }
    if (taken) takeBranch(*this, target, command);
}

} // namespace Plix
