/*
 * Supplies the rows that tie an advertised ten-character number to its enum case and to the model
 * name to show. The table is built on the first call and shared by all later ones. Several numbers
 * carry the same model name, so a name does not identify a row; the number does.
 */
#include "Tovo/Sources/Discovery/BaretoolNumber.hpp"

namespace tovo {

// The reference stays valid until the program ends, because the vector is a function-local static
// and its views point at string literals.
const std::vector<BaretoolNumberRow>& baretoolNumberTable() {
    using B = BaretoolNumber;
    // A REV row directly follows the row it mirrors: "3601K72T00" read backwards is "00T27K1063".
    // The last two rows have no mirrored partner. The final number is ten blanks, so a caller that
    // trims a received number before comparing cannot match it. A new number needs its enum case
    // at the same position to keep the two in step.
    static const std::vector<BaretoolNumberRow> rows{
        {B::GLM5027C, "3601K72T00", "Bosch GLM 50-27 C"},
        {B::GLM5027CREV, "00T27K1063", "Bosch GLM 50-27 C"},
        {B::GLM5027CG, "3601K72U00", "Bosch GLM 50-27 CG"},
        {B::GLM5027CGREV, "00U27K1063", "Bosch GLM 50-27 CG"},
        {B::GLM16527C, "3601K72T10", "Bosch Blaze165-27C"},
        {B::GLM16527CREV, "01T27K1063", "Bosch Blaze165-27C"},
        {B::GLM16527CG, "3601K72U10", "Bosch Blaze165-27CG"},
        {B::GLM16527CGREV, "01U27K1063", "Bosch Blaze165-27CG"},
        {B::GLM5027CG2, "3601K72UK0", "Bosch GLM 50-27 CG"},
        {B::GLM5027CG2REV, "0KU27K1063", "Bosch GLM 50-27 CG"},
        {B::GLM5027CG3, "3601K72U50", "Bosch GLM 50-27 CG"},
        {B::GLM5027CG3REV, "05U27K1063", "Bosch GLM 50-27 CG"},
        {B::GLM120C, "3601K72F00", "Bosch GLM 120 C"},
        {B::GLM120CREV, "00F27K1063", "Bosch GLM 120 C"},
        {B::GLM120CJP, "3601K72F51", "Bosch GLM 120 C"},
        {B::GLM120CREVJP, "15F27K1063", "Bosch GLM 120 C"},
        {B::GLM400C, "3601K72F10", "Bosch GLM400C"},
        {B::GLM400CREV, "01F27K1063", "Bosch GLM400C"},
        {B::GLM400CL, "3601K72F13", "Bosch GLM400CL"},
        {B::GLM400CLREV, "31F27K1063", "Bosch GLM400CL"},
        {B::GLM150C1, "3601K72FK0", "Bosch GLM 150 C"},
        {B::GLM150C1REV, "0KF27K1063", "Bosch GLM 150 C"},
        {B::GLM150C2, "3601K72F50", "Bosch GLM 150 C"},
        {B::GLM150C2REV, "05F27K1063", "Bosch GLM 150 C"},
        {B::GLM150C3, "3601K72FC0", "Bosch GLM 150 C"},
        {B::GLM150C3REV, "0CF27K1063", "Bosch GLM 150 C"},
        {B::GLM15027C, "3601K72Z00", "Bosch GLM 150-27 C"},
        {B::GLM15027CREV, "00Z27K1063", "Bosch GLM 150-27 C"},
        {B::GLM15027JP, "3601K72Z50", "Bosch GLM 150-27 C"},
        {B::GLM15027JPREV, "05Z27K1063", "Bosch GLM 150-27 C"},
        {B::GLM10025C, "3601K72Y00", "Bosch GLM 100-25 C"},
        {B::GLM10025CREV, "00Y27K1063", "Bosch GLM 100-25 C"},
        {B::GLM10025JP, "3601K72Y50", "Bosch GLM 100-25 C"},
        {B::GLM10025JPREV, "05Y27K1063", "Bosch GLM 100-25 C"},
        {B::GLM10025AP, "3601K72YK0", "Bosch GLM 100-25 C"},
        {B::GLM10025APREV, "0KY27K1063", "Bosch GLM 100-25 C"},
        {B::GLMCAMCSAM, "0925219062", "Bosch GLM CAM"},
        {B::GLMCAM, "          ", "Bosch GLM CAM"},
    };
    return rows;
}

}  // namespace tovo
