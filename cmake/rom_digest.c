/* The digest the configure registers a user's translated code under, from
 * the ROM image itself: XXH3-64 of the image as the program checks it at
 * start-up, that is in the cartridge's big-endian order and zero-padded to a
 * multiple of 4 bytes, whichever of the three byte orders (.z64, .n64, .v64)
 * the file is in. An outside hashing tool gives the digest of the file as it
 * lies, which for a byte-swapped image is one the program never accepts.
 * Built and run by cv_rom_image_digest (game_code.cmake); in C, as it is
 * compiled at every configure of a fresh build folder.
 *
 *   rom_digest <rom>   the 16 lower-case hex digits and a line end, exit 0;
 *                      or why the file is no ROM image, one line on
 *                      standard error, exit 1
 */

#include <xxhash.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* As the program's check: no cartridge holds more. */
#define LARGEST_ROM (64L << 20)

static int refuse(const char* path, const char* reason) {
    fprintf(stderr, "%s %s\n", path, reason);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: rom_digest <rom>\n", stderr);
        return 2;
    }
    const char* path = argv[1];
    struct stat facts;
    if (stat(path, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size == 0) {
        return refuse(path, "is missing, cannot be read or is empty");
    }
    if (facts.st_size > LARGEST_ROM) return refuse(path, "is larger than 64 MiB, more than any cartridge holds");

    const size_t size = (size_t)facts.st_size;
    const size_t padded = (size + 3) & ~(size_t)3;
    unsigned char* image = calloc(padded, 1);
    FILE* file = fopen(path, "rb");
    const int read_whole = image != NULL && file != NULL && fread(image, 1, size, file) == size;
    if (file != NULL) fclose(file);
    if (!read_whole) {
        free(image);
        return refuse(path, "is missing, cannot be read or is empty");
    }

    static const unsigned char big_endian[4] = {0x80, 0x37, 0x12, 0x40};
    static const unsigned char swapped_16[4] = {0x37, 0x80, 0x40, 0x12};
    static const unsigned char little_32[4] = {0x40, 0x12, 0x37, 0x80};
    if (memcmp(image, swapped_16, 4) == 0) {
        for (size_t i = 0; i < padded; i += 2) {
            const unsigned char first = image[i];
            image[i] = image[i + 1];
            image[i + 1] = first;
        }
    } else if (memcmp(image, little_32, 4) == 0) {
        for (size_t i = 0; i < padded; i += 4) {
            const unsigned char word[4] = {image[i + 3], image[i + 2], image[i + 1], image[i]};
            memcpy(image + i, word, 4);
        }
    } else if (memcmp(image, big_endian, 4) != 0) {
        free(image);
        return refuse(path, "is not a cartridge image: its first four bytes match none of the .z64, .n64 and .v64 "
                            "byte orders");
    }
    printf("%016" PRIx64 "\n", (uint64_t)XXH3_64bits(image, padded));
    free(image);
    return 0;
}
