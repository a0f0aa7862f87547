// Records of the local configuration file `instances.json`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::config {

// Floats are 32-bit, so values read from JSON are narrowed and written back in their shortest
// form.
struct ResourceUsage {
  float cpu = 0;
  float memory = 0;
  // Empty when the file has no `gpu` or a null one, which keeps that apart from a reading of 0.
  std::optional<float> gpu;
  std::uint32_t taskQueue = 0;
};

struct OpenClawInstance {
  std::string id;
  std::string name;
  std::string host;
  // The type sets the reader's upper limit of 65535.
  std::uint16_t port = 0;
  std::optional<std::string> token;
  std::optional<std::string> instanceUrl;
  std::optional<std::string> connectionMode;
  std::string group;
  std::vector<std::string> tasks;
  std::vector<std::string> models;
  std::string resource;
  std::string status;
  std::string lastActive;
  std::optional<ResourceUsage> resourceUsage;
};

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppConfig {
  std::string theme;
  std::uint32_t refreshInterval = 0;
  WindowSize windowSize;
};

// Both members must be present in the text, though `instances` may be empty.
struct ConfigData {
  std::vector<OpenClawInstance> instances;
  AppConfig config;
};

}  // namespace orvanta::config
