#pragma once
// ENet is initialised once per process, before the first host is made.
namespace kravo {
void EnsureEnet();
}
