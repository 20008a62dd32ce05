#pragma once

namespace tovo {

// An angle unit of the laser meters; public for clients, unused here.
enum class GvAngleUnit { unknown, degree };

}  // namespace tovo
