#pragma once

#include <string_view>
#include <vector>

namespace tovo {

// The model numbers of the Bosch laser meters as their advertisements carry
// them: each ten characters long, most also with their characters reversed
// (the REV rows), since some meters send them that way round.
enum class BaretoolNumber {
    GLM5027C, GLM5027CREV, GLM5027CG, GLM5027CGREV, GLM16527C, GLM16527CREV, GLM16527CG, GLM16527CGREV,
    GLM5027CG2, GLM5027CG2REV, GLM5027CG3, GLM5027CG3REV, GLM120C, GLM120CREV, GLM120CJP, GLM120CREVJP,
    GLM400C, GLM400CREV, GLM400CL, GLM400CLREV, GLM150C1, GLM150C1REV, GLM150C2, GLM150C2REV,
    GLM150C3, GLM150C3REV, GLM15027C, GLM15027CREV, GLM15027JP, GLM15027JPREV, GLM10025C, GLM10025CREV,
    GLM10025JP, GLM10025JPREV, GLM10025AP, GLM10025APREV, GLMCAMCSAM, GLMCAM,
};

struct BaretoolNumberRow {
    BaretoolNumber number;
    std::string_view rawValue;
    std::string_view modelName;
};

// The whole model table, in case order.
const std::vector<BaretoolNumberRow>& baretoolNumberTable();

}  // namespace tovo
