// A CD-MUSIC test surface "Goe" defined in the input (log K values of the tests' own, not
// published constants).
#pragma once

namespace kaldera_test {

// One singly coordinated site with its charge spread over planes 0 and 1: the proton on
// plane 0, sodium on plane 1, chloride with the proton on planes 0 and 1.
inline const char* cd_music_site_definition = R"(
SURFACE_MASTER_SPECIES
    Goe_uni    Goe_uniOH-0.5
SURFACE_SPECIES
    Goe_uniOH-0.5 = Goe_uniOH-0.5
    -log_k 0.0
    Goe_uniOH-0.5 + H+ = Goe_uniOH2+0.5
    -log_k 9.0
    -cd_music 1 0 0 0 0
    Goe_uniOH-0.5 + Na+ = Goe_uniOHNa+0.5
    -log_k -0.6
    -cd_music 0 0 0 0 1
    Goe_uniOH-0.5 + H+ + Cl- = Goe_uniOH2Cl-0.5
    -log_k 8.4
    -cd_music 1 -1 0 0 0
)";

}  // namespace kaldera_test
