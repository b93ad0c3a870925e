# make run   install what is missing, build, start the program (the test
#            game, or your translated code with the ROM image it was
#            translated from: make run CV_GENERATED_DIR=<folder> CV_ROM=<rom>)
# make test  install what is missing, build, run every test
# make bench build and run the benchmarks
# make tsan  build with ThreadSanitizer and run the threading tests
# make asan  build with AddressSanitizer and UBSan and run every test
# make fuzz  build the fuzz targets with clang and run each for FUZZ_SECONDS
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

# Your own translated code builds in a folder of its own, without the tests
# (they run the test game). The configure hashes CV_ROM for the program's
# check, and the program is started with it; CV_ROM_DIGEST (its XXH3-64 in
# hex) may stand in for CV_ROM, and the program then asks for the image.
CV_GENERATED_DIR ?=
CV_ROM ?=
CV_ROM_DIGEST ?=
GAME_BUILD_DIR ?= build-game
ifeq ($(CV_GENERATED_DIR),)
RUN_BUILD_DIR = $(BUILD_DIR)
RUN_ARGS ?= --rom $(BUILD_DIR)/testgame/testgame.z64
else
RUN_BUILD_DIR = $(GAME_BUILD_DIR)
RUN_ARGS ?= $(if $(CV_ROM),--rom "$(CV_ROM)")
endif

.PHONY: all deps configure build run test bench tsan asan fuzz clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCV_GENERATED_DIR= $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

ifeq ($(CV_GENERATED_DIR),)
run: build
else
run: deps
	@cmake -S . -B $(GAME_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCV_BUILD_TESTS=OFF \
		-DCV_BUILD_BENCH=OFF -DCV_GENERATED_DIR="$(CV_GENERATED_DIR)" -DCV_ROM="$(CV_ROM)" \
		-DCV_ROM_DIGEST="$(CV_ROM_DIGEST)" \
		$(CMAKE_ARGS) >/dev/null
	@cmake --build $(GAME_BUILD_DIR) -j $(JOBS) --target CorvaneRecompiled
endif
	@$(RUN_BUILD_DIR)/src/main/CorvaneRecompiled $(RUN_ARGS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do $$b; done

# The threading tests only: the sanitizer's own address-space use makes the
# guest-memory reservation tests meaningless under it. Cases that fork a
# child which starts threads (the fatal end's save flush) need
# die_after_fork=0; a race in the child still ends it with the sanitizer's
# status, which the case sees. The fault report's thread is checked in the
# test game: not all of its forked unit tests hold under the sanitizer.
# Sampling where a stuck thread
# runs (thread_sample, and the stuck hook of mod_fault_report_c_mods) is left
# out: the sanitizer holds a signal back until the thread reaches code it
# instrumented, which a thread spinning in generated code never does.
TSAN_TESTS ?= guest_threads|mod_fault_report_game|thread_rounding|gives_up_the_start|fatal_end_writes_saves|save_thread_faults|message_queue|vi_thread|gfx_thread|timers|lib_replacements|controller|save_file|dma|safe_replace|testgame|zip_archive|mod_manager|mod_list|mod_config_storage|spirv_specializer_fold.threads|buffer_uploader_threads|draw_data_upload|texture_cache|stream_threads|pack_stress|texture_pack|pack_edit|game_editor|inspector_host|raster_ubershader_test|shader_cache|present_queue|workload_queue|renderer_setup|rcp_timing|aim_hooks|full_sync|render_worker|vulkan_alloc_device|application_picture|frame_pipeline_picture|raw_list_picture|hle_list_picture|plix_context|first_picture|present_pacing|hfr_picture|debugger_overlay|drawcall_inspector|drawcall_picking
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_BUILD_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Every test under AddressSanitizer and UBSan, in a folder of its own, with
# the benchmarks built too (shader_build_reflect checks their shaders). GCC 12
# warns falsely that std::function's members may be used uninitialized where
# std::regex moves its states (tests/common/zip_archive_test.cpp and every
# test using std::regex) once the sanitizers instrument it: here only, that
# warning is no error (it is still printed). The Vulkan driver, the X and
# SDL libraries are not instrumented; LeakSanitizer drops what they keep
# until exit (tests/lsan.supp), never anything of ours.
# handle_segv=0: the game's guest memory lies between guard pages and the
# program's fault handler leaves the faults it does not report to the
# signal's default action, which the tests expect to end the process; under
# the sanitizer's handler they would end in its report and status 1.
# Synchronization validation is off in this build (tests/support/
# vulkan_validation.h says why); the rest of the validation layer stays on.
# Left out (the sanitizer reserves terabytes of address space for its shadow
# memory, its leak check maps a stack of its own at exit, and it slows the
# program down):
#  - runtime_start.failed_reservation_reports_and_exits_with_status_1 and
#    program_fatal.refusals_say_what_failed_and_where run the program under
#    prlimit --as=1 GiB, where a sanitized program cannot start at all (the
#    guest-memory reservation's failure is what the first one checks);
#  - shim.none_is_handed_out_without_executable_memory and
#    live_generator.no_executable_memory_is_reported_and_the_output_is_not_good
#    take away all address space the process does not map yet: the code says
#    what failed, then the leak check fails to map and ends it with status 1;
#  - runtime_start.exit_before_game_start_returns_and_releases_guest_memory,
#    runtime_start.game_start_writes_boot_words_before_entry and
#    runtime_start.exit_during_game_start_skips_the_save_writer_and_entry
#    find the released guest-memory reservation as any mapping of nearly
#    4 GiB: the shadow's and the allocator's mappings are larger still;
#  - program_messages.show_error_falls_back_to_standard_error compares its
#    death-test child's standard error whole, and the leak check at that
#    child's exit adds that its parent's threads were not suspended;
#  - the quit_first_start cases that hold the program to 5 s from a quit to
#    its end, at each moment of the first pipeline build and while the
#    device is made beside busy processes: sanitized, the slowest quit took
#    4.0 s beside 16 busy processes on 8 cores, too close to the goal for
#    the whole sanitized suite running beside it;
#  - program_fatal.quit_signal_during_the_rom_dialog_ends_with_status_0:
#    sanitized, the program is slow enough that GTK's location completion
#    pops up over the path the case types (GTK warns its completion has no
#    model yet) and takes the Return key, so the chooser's message the case
#    waits for never opens.
# Their binaries' shuffled runs go without them (GTEST_FILTER).
ASAN_EXCLUDED = runtime_start.failed_reservation_reports_and_exits_with_status_1 \
	program_fatal.refusals_say_what_failed_and_where shim.none_is_handed_out_without_executable_memory \
	live_generator.no_executable_memory_is_reported_and_the_output_is_not_good \
	runtime_start.exit_before_game_start_returns_and_releases_guest_memory \
	runtime_start.game_start_writes_boot_words_before_entry \
	runtime_start.exit_during_game_start_skips_the_save_writer_and_entry \
	program_messages.show_error_falls_back_to_standard_error \
	quit_first_start.sigint_at_each_moment_of_the_first_pipeline_build_ends_within_the_goal \
	quit_first_start.window_closed_during_the_first_pipeline_build_ends_within_the_goal \
	quit_first_start.sigint_after_the_first_save_leaves_the_save_on_disk \
	quit_first_start.quit_while_the_device_is_made_beside_busy_processes_ends_within_the_goal \
	program_fatal.quit_signal_during_the_rom_dialog_ends_with_status_0
asan_empty :=
asan_space := $(asan_empty) $(asan_empty)
ASAN_SAN = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_BUILD_BENCH=ON \
		-DCMAKE_C_FLAGS="$(ASAN_SAN)" -DCMAKE_CXX_FLAGS="$(ASAN_SAN) -Wno-error=maybe-uninitialized" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
		-DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
		-DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS="handle_segv=0" UBSAN_OPTIONS="print_stacktrace=1" \
		LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp print_suppressions=0" \
		GTEST_FILTER="-$(subst $(asan_space),:,$(strip $(ASAN_EXCLUDED)))" \
		ctest --output-on-failure -j $(JOBS) -E '^($(subst $(asan_space),|,$(strip $(ASAN_EXCLUDED))))$$'

# A project of its own (fuzz/CMakeLists.txt), so the main build never needs clang.
# The targets run JOBS at a time (scripts/run-fuzz.sh says how).
FUZZ_SECONDS ?= 30
FUZZ_BUILD_DIR ?= build-fuzz
fuzz:
	@scripts/install-deps.sh --fuzz
	@CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	@scripts/run-fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(JOBS)

clean:
	@rm -rf $(BUILD_DIR) $(GAME_BUILD_DIR) build-tsan build-asan build-fuzz
