# make run   install what is missing, build, start the program (the test
#            game, or your translated code: make run CV_GENERATED_DIR=<folder>
#            CV_ROM_DIGEST=<xxh3 hex> [RUN_ARGS="--rom <your rom>"])
# make test  install what is missing, build, run every test
# make bench build and run the benchmarks
# make tsan  build with ThreadSanitizer and run the threading tests
# make fuzz  build the fuzz targets with clang and run each for FUZZ_SECONDS
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

# Your own translated code builds in a folder of its own, without the tests
# (they run the test game).
CV_GENERATED_DIR ?=
CV_ROM_DIGEST ?=
GAME_BUILD_DIR ?= build-game
ifeq ($(CV_GENERATED_DIR),)
RUN_BUILD_DIR = $(BUILD_DIR)
RUN_ARGS ?= --rom $(BUILD_DIR)/testgame/testgame.z64
else
RUN_BUILD_DIR = $(GAME_BUILD_DIR)
RUN_ARGS ?=
endif

.PHONY: all deps configure build run test bench tsan fuzz clean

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
		-DCV_BUILD_BENCH=OFF -DCV_GENERATED_DIR="$(CV_GENERATED_DIR)" -DCV_ROM_DIGEST="$(CV_ROM_DIGEST)" \
		$(CMAKE_ARGS) >/dev/null
	@cmake --build $(GAME_BUILD_DIR) -j $(JOBS) --target CorvaneRecompiled
endif
	@$(RUN_BUILD_DIR)/src/main/CorvaneRecompiled $(RUN_ARGS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do $$b; done

# The threading tests only: the sanitizer's own address-space use makes the
# guest-memory reservation tests meaningless under it. The fault report's
# thread is checked in the test game; its unit tests fork, which the
# sanitizer does not allow once threads run. Sampling where a stuck thread
# runs (thread_sample, and the stuck hook of mod_fault_report_c_mods) is left
# out: the sanitizer holds a signal back until the thread reaches code it
# instrumented, which a thread spinning in generated code never does.
TSAN_TESTS ?= guest_threads|mod_fault_report_game|thread_rounding|save_thread_faults|message_queue|vi_thread|gfx_thread|timers|lib_replacements|controller|save_file|dma|safe_replace|testgame|zip_archive|mod_manager|mod_list|mod_config_storage|spirv_specializer_fold.threads|buffer_uploader_threads|draw_data_upload|texture_cache|stream_threads|pack_stress|texture_pack|pack_edit|game_editor|inspector_host|raster_ubershader_test|shader_cache|present_queue|workload_queue|renderer_setup|rcp_timing|aim_hooks|full_sync|render_worker|vulkan_alloc_device|application_picture|frame_pipeline_picture|raw_list_picture|hle_list_picture|plix_context|first_picture|present_pacing|hfr_picture|debugger_overlay|drawcall_inspector|drawcall_picking
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_BUILD_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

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
	@rm -rf $(BUILD_DIR) $(GAME_BUILD_DIR) build-tsan build-fuzz
