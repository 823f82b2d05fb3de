#pragma once
// Particle swarm and differential evolution over the tweaks of a list of parameters, one
// generation at a time on the simulation queue.
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "search/search_spec.h"

struct SimReq;

struct ParticleSearchState : GenericSearchState,
                             std::enable_shared_from_this<ParticleSearchState>,
                             AllocTrackingMixin<ParticleSearchState> {
  // One candidate: a tweak and a velocity per dimension, and its score once measured.
  struct Particle {
    std::vector<Eigen::MatrixXf> tweaks;
    std::vector<Eigen::MatrixXf> tweakVels;
    bool evaluated = false;
    float score = 0.0f;

    Particle() = default;
    // n empty tweaks and velocities.
    explicit Particle(size_t n);
    // Fatal when the lists differ in length.
    Particle(std::vector<Eigen::MatrixXf> tweaks, std::vector<Eigen::MatrixXf> tweakVels);
  };

  ParticleSearchSpec spec;
  int32_t generationCount = 0;
  std::atomic<int32_t> generationsInFlight{0};

  ParticleSearchState(std::shared_ptr<CompiledSheet const> cs, ParticleSearchSpec spec);
  ~ParticleSearchState() override;

  // The state of spec, made idle when absent (see SearchRegistry); null for a null compiled sheet.
  static std::shared_ptr<ParticleSearchState> lookup(std::shared_ptr<CompiledSheet const> const &cs,
                                                     ParticleSearchSpec const &spec);
  // This kind's registry.
  static SearchRegistry<ParticleSearchSpec, ParticleSearchState> &registry();

  void start() override;
  void stop() override;
  // Drops the generation: the next one starts from random particles.
  void clear() override;
  // Starts the next generation when none is in flight.
  void poll();
  // The current generation, sorted by ascending score; null before the first.
  std::shared_ptr<std::vector<Particle> const> currentGeneration();
  // The particle the context menu offers in place of the best one; null until the view picks one,
  // and again after clear.
  std::shared_ptr<Particle const> menuParticle();
  void setMenuParticle(std::shared_ptr<Particle const> p);
  // Writes the particle's parameter values into the sheet as one undoable change.
  void writeBack(Particle const &p);
  // writeBack of the best particle, when there is one.
  void writeBackBestParams();
  // Why the search cannot run (empty when it can): too few particles for differential evolution.
  std::string setupError() const;

  // Internals, public for tests.
  void evalParticles();
  Particle mkRandomParticle();
  void doSwarm(std::vector<Particle> const &prev, std::vector<Particle> &next);
  void doDeRand1Bin(std::vector<Particle> const &prev, std::vector<Particle> &next);
  void setTraceParams(SimReq &req, Particle const &p);
  void installGeneration(std::shared_ptr<std::vector<Particle>> const &next,
                         std::shared_ptr<std::vector<Particle> const> const &prev);

private:
  // Guarded by mutex.
  std::shared_ptr<std::vector<Particle> const> generation;
  std::shared_ptr<Particle const> menuPick;
};

// The process-wide seed counter of the particle searches' random engines.
extern uint32_t particleSearchSeed;
