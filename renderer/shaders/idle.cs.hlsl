// The idle thread's dispatch: work that does nothing, so the device keeps a
// steady pace while the renderer waits.
[numthreads(1, 1, 1)]
void CSMain() {
}
