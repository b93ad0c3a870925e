#version 460
#extension GL_EXT_ray_tracing : require

// The hit instance's own id.
layout(location = 0) rayPayloadInEXT uint payload;

void main() {
    payload = gl_InstanceCustomIndexEXT;
}
