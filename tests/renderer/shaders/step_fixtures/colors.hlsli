static const float4 kColor = float4(0.25, 0.5, 0.75, 1.0);
