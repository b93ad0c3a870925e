// The length that marks an array of textures or samplers as unbounded:
//   Texture2D gTextures[UNBOUNDED_ARRAY] : register(t0, space1);
// glslang cannot declare an unsized array, so the shader build's post-pass
// turns arrays of this length into runtime arrays. Their sets must end with
// a boundless range, which needs a device with descriptor indexing.
#ifndef UNBOUNDED_ARRAY_HLSLI
#define UNBOUNDED_ARRAY_HLSLI
#define UNBOUNDED_ARRAY 1048575
#endif
