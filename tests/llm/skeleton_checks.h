// Shared checks for the two language-model skeletons: every operation must give exactly what an
// English template backend gives for the same arguments.
#pragma once

#include <gtest/gtest.h>

#include "engine/llm/template_backend.h"

namespace fwtest_llm {

// Runs the given backend and a freshly built English reference on the same arguments and compares
// the results, so no expected text is kept here and a change in the reference's wording needs no
// edit.
inline void expect_same_as_english_template(const engine::llm::LLMBackend& backend) {
  using engine::models::ComponentRole;
  const engine::llm::TemplateBackend reference("en");

  const engine::llm::DescriptionContext ctx = {{"ref", "U1"}, {"value", "STM32"}};
  // The context holds both fields of the first template. The second names one it lacks, which
  // sends the reference through its fallback and gives "U1 {missing}".
  for (std::string tmpl : {"Control {ref} ({value})", "{ref} {missing}"})
    EXPECT_EQ(backend.generate_description(tmpl, ctx), reference.generate_description(tmpl, ctx));
  // An unclosed brace gives no result to compare, so the exception type itself is fixed here.
  EXPECT_THROW(backend.generate_description("{ref", ctx), engine::ProcessingError);

  // The effect "power loss" already rates 8, so the safety flag leaves the severity alone here and
  // shows in its reason text.
  for (bool safety : {false, true}) {
    EXPECT_EQ(backend.estimate_sod("Short Circuit", "power loss", "overstress", "C1", ComponentRole::DECOUPLING,
                                   "C1 (10u) as Decoupling", 5, 6, 0.7, safety),
              reference.estimate_sod("Short Circuit", "power loss", "overstress", "C1", ComponentRole::DECOUPLING,
                                     "C1 (10u) as Decoupling", 5, 6, 0.7, safety));
  }
  EXPECT_EQ(backend.generate_prevention_control("Short Circuit", "c", "LDO Regulator", ComponentRole::POWER),
            reference.generate_prevention_control("Short Circuit", "c", "LDO Regulator", ComponentRole::POWER));
  EXPECT_EQ(backend.generate_detection_control("Latch-up", "e", "MCU", ComponentRole::SIGNAL),
            reference.generate_detection_control("Latch-up", "e", "MCU", ComponentRole::SIGNAL));
  for (std::string ap : {"H", "M", "L"})
    EXPECT_EQ(backend.generate_recommended_action("Short Circuit", "e", ap, "C1", "Ceramic Capacitor"),
              reference.generate_recommended_action("Short Circuit", "e", ap, "C1", "Ceramic Capacitor"));
}

}  // namespace fwtest_llm
