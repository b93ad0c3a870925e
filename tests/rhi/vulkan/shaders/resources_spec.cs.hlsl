// Three specialization constants with ids out of order, written to a storage
// buffer so that a dispatch shows which values the pipeline was built with.
[[vk::constant_id(7)]] const uint kFirst = 1;
[[vk::constant_id(3)]] const uint kSecond = 2;
[[vk::constant_id(5)]] const uint kThird = 3;

[[vk::binding(0, 0)]] RWByteAddressBuffer output;

[numthreads(1, 1, 1)]
void CSMain() {
    output.Store(0, kFirst);
    output.Store(4, kSecond);
    output.Store(8, kThird);
}
