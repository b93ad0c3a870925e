// Matrices of the vertex passes: 16 floats with element (r, c) at 4r + c,
// as the frame's draw data stores them. Rows are float4s so a record keeps
// the host's 64-byte stride; points are row vectors multiplied from the left.
#ifndef RSP_VERTEX_MATH_HLSLI
#define RSP_VERTEX_MATH_HLSLI

struct RowMatrix {
    float4 rows[4];
};

// (x, y, z, w) x M.
float4 transformPoint(float4 p, RowMatrix m) {
    return p.x * m.rows[0] + p.y * m.rows[1] + p.z * m.rows[2] + p.w * m.rows[3];
}

// M x (d, 0): the console transforms light and look-at directions by the
// model matrix this way round, its rows read as columns.
float3 transformDirection(float3 d, RowMatrix m) {
    return float3(dot(m.rows[0].xyz, d), dot(m.rows[1].xyz, d), dot(m.rows[2].xyz, d));
}

// Directions of zero length stay as they are.
float3 normalizeOrKeep(float3 d) {
    float len = length(d);
    return len > 0.0 ? d / len : d;
}

#endif
