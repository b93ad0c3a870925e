// The OS layer's reads of the game's records, with guest memory as the input
// makes it: message queues, thread queues, timers, PI requests and audio
// buffers through their public entry points. Guest memory is the game's to
// corrupt, so no value in it may move a host access outside the guest
// window; a record the runtime refuses ends the input (the runtime would end
// the program), anything else a sanitizer sees is a fault.
//
// Input: four operations of 12 bytes (a kind byte, three unused, then two
// big-endian words a and b), then the bytes placed at guest 0x80000000 in
// host order, the rest of guest memory zero. Kinds: an audio buffer (a, b
// bytes); a PI request (handle a, I/O message b, the direction from the kind
// byte) and the delivery of its reply; a timer at a for queue b; a send, a
// jam or a receive on queue a (message or destination b); a thread queue a
// with thread b inserted and removed; and thread b's priority with a pop of
// queue a. Messages run on this thread as on a game thread that holds the
// turn; the run queue they fill is emptied after each operation.
//
// The timer thread is not started: it would read records while the next
// input is written. Only the arming of timers is fuzzed here.

#include "scratch_folder.h"
#include "cartridge_private.h"
#include "drummet/cartridge.h"
#include "drummet/guest_memory.h"
#include "drummet/mods.h"
#include "drummet/runtime.h"
#include "recomp.h"
#include "sorvath/controller_audio.h"
#include "sorvath/events.h"
#include "sorvath/errors.h"
#include "sorvath/message_queues.h"
#include "sorvath/threads.h"
#include "sorvath/timers.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// Refusals come back here as an exception; what the runtime reports is not
// printed (there are thousands).
namespace {
struct Refused {};
} // namespace

namespace sorvath {
void set_error_callbacks(const ErrorHandlingCallbacks&) {}
void report_error(const char*) {}
void show_error(const char*) {}
void exit_with_error(const char*, int, const char*, int) { throw Refused{}; }
void fatal_error(const char*, const char*, int, const char*, int) { throw Refused{}; }
// A refusal ends no process here: there is no fatal end to write saves at.
void set_fatal_end_step(void (*)()) {}
void begin_fatal_end() {}
// Controllers are not fuzzed here.
void send_si_message() { std::abort(); }
} // namespace sorvath

// The neighbours in the runtime this target does not reach.
namespace drummet {
bool exit_requested() { return false; }
// No game thread is created: threads are only records here.
void run_game_thread_entry(std::uint8_t*, gpr, gpr, gpr) { std::abort(); }
ModManager& mod_manager() { std::abort(); }
std::mutex& game_side_mutex() { std::abort(); }
void ModManager::register_game_id(const std::string&) { std::abort(); }
} // namespace drummet

namespace {

namespace fs = std::filesystem;

constexpr std::size_t operation_count = 4;
constexpr std::size_t operation_size = 12;
// SRAM, so that PI requests reach the save image as well as the ROM.
constexpr std::uint32_t sram_save_type = 3;

std::uint32_t word_at(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

volatile std::int32_t sample_sink;

// The program copies every sample it is handed.
void queue_samples(std::int16_t* samples, std::size_t count) {
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += samples[i];
    sample_sink = sum;
}

struct Setup {
    fuzz_support::ScratchFolder scratch{"guest_records_fuzz"};
    Setup() {
        drummet::register_app_data_dir(scratch.path());
        drummet::join_save_thread();
        drummet::start_save_thread(nullptr, "records", sram_save_type);
        std::vector<std::uint8_t> rom(0x1000);
        for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 7);
        drummet::set_rom_contents(std::move(rom));
        sorvath::AudioCallbacks audio;
        audio.queue_samples = queue_samples;
        sorvath::set_audio_callbacks(audio);
        sorvath::set_keep_when_full_flags({});
        sorvath::mark_as_game_thread();
    }
};

void empty_run_queue(std::uint8_t* rdram) {
    while (!sorvath::thread_queue_empty(rdram, sorvath::run_queue_id)) {
        sorvath::thread_queue_pop(rdram, sorvath::run_queue_id);
    }
}

void run(std::uint8_t* rdram, std::uint8_t kind, std::uint32_t a, std::uint32_t b) {
    switch (kind % 8) {
    case 0:
        sorvath::queue_ai_buffer(rdram, a, b);
        break;
    case 1: {
        GuestContext ctx{};
        ctx.r4 = sign_extend_32(a);
        ctx.r5 = sign_extend_32(b);
        ctx.r6 = (kind >> 3) & 1;
        osEPiStartDma_recomp(rdram, &ctx);
        sorvath::deliver_external_messages(rdram);
        break;
    }
    case 2:
        sorvath::set_timer(rdram, a, kind >> 3, 0, b, kind);
        break;
    case 3:
    case 4:
        sorvath::mesg_queue_put(rdram, a, b, kind % 8 == 4, false);
        break;
    case 5:
        sorvath::mesg_queue_take(rdram, a, b, false);
        break;
    case 6:
        sorvath::thread_queue_insert(rdram, static_cast<std::int32_t>(a), b);
        sorvath::thread_queue_remove(rdram, static_cast<std::int32_t>(a), b);
        break;
    default:
        (void)sorvath::get_thread_priority(rdram, b);
        if (!sorvath::thread_queue_empty(rdram, static_cast<std::int32_t>(a))) {
            sorvath::thread_queue_pop(rdram, static_cast<std::int32_t>(a));
        }
        break;
    }
}

} // namespace

extern "C" void osEPiStartDma_recomp(std::uint8_t* rdram, GuestContext* ctx);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Setup setup;
    constexpr std::size_t header = operation_count * operation_size;
    if (size < header) return 0;
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    if (!memory) std::abort();
    std::uint8_t* rdram = memory.rdram();
    std::memcpy(rdram, data + header, size - header);

    for (std::size_t i = 0; i < operation_count; ++i) {
        const std::uint8_t* operation = data + i * operation_size;
        try {
            run(rdram, operation[0], word_at(operation + 4), word_at(operation + 8));
        } catch (const Refused&) {
        }
        try {
            empty_run_queue(rdram);
        } catch (const Refused&) {
            std::abort(); // every thread in it was checked on the way in
        }
    }
    return 0;
}
