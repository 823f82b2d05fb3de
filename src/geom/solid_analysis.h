#pragma once
// Mass properties of closed triangle solids.
#include <string>

#include <Eigen/Core>

#include "base/repr.h"

// Volume, mass, area, centre of mass and inertia; density and the per-mass and centre-of-mass
// forms are derived from the rest by every constructor and operation.
struct StlMassProperties {
  double density = 1.0;
  double volume = 0.0;
  double mass = 0.0;
  double area = 0.0;
  Eigen::Vector3d cm{0, 0, 0};
  Eigen::Matrix3d inertiaOrigin = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d inertiaCm = Eigen::Matrix3d::Zero();
  Eigen::Vector3d inertiaOriginPerMass{0, 0, 0};
  Eigen::Vector3d inertiaCmPerMass{0, 0, 0};

  StlMassProperties() = default;
  StlMassProperties(double volume, double mass, double area, Eigen::Vector3d const &cm,
    Eigen::Matrix3d const &inertiaOrigin);

  // Recomputes density, inertiaCm and the per-mass diagonals.
  void calcDerived();
  // Mass and inertia times f.
  StlMassProperties multiplyDensity(double f) const;
};

// Two bodies in one frame: volumes, masses and inertias add; the area is a's.
StlMassProperties operator+(StlMassProperties const &a, StlMassProperties const &b);

// "StlMassProperties(volume=..., mass=..., area=..., cm=..., inertiaOrigin=...)".
template <>
std::string repr<StlMassProperties>(StlMassProperties const &m);
