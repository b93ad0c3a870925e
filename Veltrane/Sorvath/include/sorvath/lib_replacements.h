#pragma once
// Host functions that stand in the game's function table for the console
// library's calls: each takes its arguments from the guest registers and
// stack, calls the OS-layer service that does the work, and writes the result
// back. Translated code calls them like any translated function; C linkage
// lets generated tables and mod code name them.

#include "recomp.h"

extern "C" {
void osCreateThread_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osStartThread_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osDestroyThread_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osSetThreadPri_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osGetThreadPri_recomp(std::uint8_t* rdram, GuestContext* ctx);

void osCreateMesgQueue_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osRecvMesg_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osSendMesg_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osJamMesg_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osSetEventMesg_recomp(std::uint8_t* rdram, GuestContext* ctx);

void osViSetEvent_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osViSetMode_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osViSwapBuffer_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osViBlack_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osViSetSpecialFeatures_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osViGetCurrentFramebuffer_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osViGetNextFramebuffer_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osSpTaskStartGo_recomp(std::uint8_t* rdram, GuestContext* ctx);

void osGetCount_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osGetTime_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osSetTime_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osSetTimer_recomp(std::uint8_t* rdram, GuestContext* ctx);

void osVirtualToPhysical_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osContInit_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osContStartQuery_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osContGetQuery_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osContStartReadData_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osContGetReadData_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osMotorInit_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osMotorAccess_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osAiSetFrequency_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osAiSetNextBuffer_recomp(std::uint8_t* rdram, GuestContext* ctx);
void osAiGetLength_recomp(std::uint8_t* rdram, GuestContext* ctx);

// Stand for library functions whose work the host does not need.
void return_zero_recomp(std::uint8_t* rdram, GuestContext* ctx);
void stub_noop_recomp(std::uint8_t* rdram, GuestContext* ctx);
void stub_noop_float_recomp(std::uint8_t* rdram, GuestContext* ctx);
}
