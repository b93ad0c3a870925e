#!/usr/bin/env python3
"""Prints what vulkaninfo reports of the first Vulkan device as key=value
lines: the outside account that the device tests compare the back end's
description and capability records with."""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

def samples(names):
    mask = 0
    for name in names:
        mask |= int(re.match(r"VK_SAMPLE_COUNT_(\d+)_BIT", name).group(1))
    return mask

def main():
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["vulkaninfo", "--json"], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        profile = glob.glob(os.path.join(folder, "*.json"))[0]
        with open(profile) as f:
            device = json.load(f)["capabilities"]["device"]
    text = subprocess.run(["vulkaninfo", "--text"], check=True, capture_output=True, text=True).stdout

    properties = device["properties"]["VkPhysicalDeviceProperties"]
    features = device["features"]
    extensions = device["extensions"]
    feature = lambda record, name: bool(features.get(record, {}).get(name, False))

    # Heaps: "memoryHeaps[i]:" then "size = N" and its flags block.
    largest_local = 0
    for block in re.split(r"memoryHeaps\[\d+\]:", text.split("memoryTypes:")[0])[1:]:
        size = int(re.search(r"size\s*=\s*(\d+)", block).group(1))
        if "MEMORY_HEAP_DEVICE_LOCAL_BIT" in block:
            largest_local = max(largest_local, size)

    facts = {
        "name": properties["deviceName"],
        "vendor": properties["vendorID"],
        "driverVersion": properties["driverVersion"],
        "type": properties["deviceType"],
        "dedicatedVideoMemory": largest_local,
        "colorSamples": samples(properties["limits"]["framebufferColorSampleCounts"]),
        "depthSamples": samples(properties["limits"]["framebufferDepthSampleCounts"]),
        "queueFamilies": len(device["queueFamiliesProperties"]),
        "geometryShader": feature("VkPhysicalDeviceFeatures", "geometryShader"),
        "descriptorIndexing": all(feature("VkPhysicalDeviceDescriptorIndexingFeatures", n) for n in (
            "descriptorBindingPartiallyBound", "descriptorBindingVariableDescriptorCount", "runtimeDescriptorArray")),
        "scalarBlockLayout": feature("VkPhysicalDeviceScalarBlockLayoutFeatures", "scalarBlockLayout"),
        "bufferDeviceAddress": feature("VkPhysicalDeviceBufferDeviceAddressFeatures", "bufferDeviceAddress"),
        "raytracing": feature("VkPhysicalDeviceRayTracingPipelineFeaturesKHR", "rayTracingPipeline")
                      and feature("VkPhysicalDeviceAccelerationStructureFeaturesKHR", "accelerationStructure"),
        "nullDescriptor": feature("VkPhysicalDeviceRobustness2FeaturesEXT", "nullDescriptor"),
        "presentWait": feature("VkPhysicalDevicePresentIdFeaturesKHR", "presentId")
                       and feature("VkPhysicalDevicePresentWaitFeaturesKHR", "presentWait"),
        "samplerMirrorClampToEdge": "VK_KHR_sampler_mirror_clamp_to_edge" in extensions,
        "displayTiming": "VK_GOOGLE_display_timing" in extensions,
        "sampleLocations": "VK_EXT_sample_locations" in extensions,
        "loadStoreOpNone": "VK_EXT_load_store_op_none" in extensions,
        "indexTypeUint8": feature("VkPhysicalDeviceIndexTypeUint8FeaturesEXT", "indexTypeUint8")
                          and ("VK_EXT_index_type_uint8" in extensions or "VK_KHR_index_type_uint8" in extensions),
    }
    for key, value in facts.items():
        if isinstance(value, bool):
            value = int(value)
        print(f"{key}={value}")
    return 0

if __name__ == "__main__":
    sys.exit(main())
