// The text-generation backends: the interface and its three implementations. The pipeline only
// ever builds the template backend; the two language-model backends are skeletons on top of it.
#pragma once

#include "engine/llm/base.h"              // LLMBackend
#include "engine/llm/cloud_backend.h"     // CloudBackend
#include "engine/llm/ollama_backend.h"    // OllamaBackend
#include "engine/llm/template_backend.h"  // TemplateBackend
