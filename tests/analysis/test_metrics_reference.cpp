// The metrics, the steps, the robust ranges and the events must stay what they were to
// the last bit: against values recorded from the earlier code on realistic histories, and
// against a frozen copy of the earlier metrics code on awkward series (zeros of both signs,
// ties, numbers and non-numbers mixed, series that defeat a sample).
#include "tests/analysis/loop_datasets.h"
#include "tests/analysis/metrics_reference.h"
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace {

// Compares by bit pattern: +0.0 and -0.0 differ, and NaNs of one pattern match, whereas == would
// equate the zeros and fail on every NaN.
uint64_t Bits(double AValue) { return std::bit_cast<uint64_t>(AValue); }

// Linear search by name; an unknown name throws with the name as its message, which gtest reports
// as a failed test instead of reading a missing recipe.
const TLoopRecipe &Recipe(const char *AName)
{
    for (const TLoopRecipe &s : LoopRecipes)
        if (std::string(s.Name) == AName) return s;
    throw std::runtime_error(AName);
}

// Each history is built once per process and shared by all tests here; std::map keeps references
// valid across later insertions, so a reference from an earlier call stays usable. Two recipes of
// one name would share a history.
const TLoopHistory &History(const TLoopRecipe &ARecipe)
{
    static std::map<std::string, TLoopHistory> cache;
    auto it = cache.find(ARecipe.Name);
    if (it == cache.end()) it = cache.emplace(ARecipe.Name, MakeLoopHistory(ARecipe)).first;
    return it->second;
}

// Both sides are turned into the bit form and compared field by field, each mismatch labelled by
// MetricsFieldName, so one wrong field does not hide the others.
void ExpectSameMetrics(const TPIDMetrics &AActual, const TMetricsBits &AExpected)
{
    const TMetricsBits actual = MetricsBits(AActual);
    for (int i = 0; i < MetricsFieldCount; ++i)
        EXPECT_EQ(actual[i], AExpected[i]) << MetricsFieldName(i);
}

// One recorded call: the recipe's name, the aggregation mode, the start index and the expected
// fields in MetricsBits order. Each dataset has rows for both modes, from 0 and from a later
// start.
struct TMetricsGolden {
    const char *Dataset;
    TMetricsAggMode Mode;
    int Start;
    TMetricsBits Bits;
};

// CalcPIDMetrics on LoopRecipes, recorded from the code before the rewrite.
const TMetricsGolden MetricsGolden[] = {
    {"steps every 3000", amAverage, 0,
     {0x3f8db63227d2d4e5ull, 0x3fe58fee20000000ull, 0x4032f5117c7f022eull, 0x406de7bab819758bull,
      0x4093d9256292efafull, 0x40f179712dacc287ull, 0x1ull, 0xcull,
      0x404300004a840000ull, 0x401e2ea542d6aa58ull, 0x40580aab08f48000ull, 0x3fe1fe2609ca23f0ull,
      0x1ull, 0x1ull, 0x3fee6aae4c281176ull, 0x1ull,
      0x4058e0a1e0000000ull, 0x1ull, 0x4058fc51a0000000ull, 0x1ull,
      0x1531ull, 0x407630220cafbd6aull, 0x1ull}},
    {"steps every 3000", amAverage, 13333,
     {0x3f5aee06c9e7659dull, 0x3fe46743e0000000ull, 0x4032f5117c7f022eull, 0x406de7bab819758bull,
      0x4093d9256292efafull, 0x40f179712dacc287ull, 0x1ull, 0xcull,
      0x404300004a840000ull, 0x401e2ea542d6aa58ull, 0x40580aab08f48000ull, 0x3fe1fe2609ca23f0ull,
      0x1ull, 0x1ull, 0x3fe88cd8a9140dbeull, 0x1ull,
      0x4058e0c9e0000000ull, 0x1ull, 0x4058f9ff80000000ull, 0x1ull,
      0xdc9ull, 0x406c2871213e0c9eull, 0x1ull}},
    {"steps every 3000", amWorst, 0,
     {0x3f8db63227d2d4e5ull, 0x3fe58fee20000000ull, 0x4032f5117c7f022eull, 0x4077f122ddc36d2dull,
      0x40a73a81a7bf14a9ull, 0x410c4325154e568full, 0x1ull, 0xcull,
      0x404300004a840000ull, 0x401e698af0c835e1ull, 0x405840005f1b0000ull, 0xbf60b1870017fc00ull,
      0x1ull, 0x1ull, 0x3fee6aae4c281176ull, 0x1ull,
      0x4058e0a1e0000000ull, 0x1ull, 0x4058fc51a0000000ull, 0x1ull,
      0x1531ull, 0x407630220cafbd6aull, 0x1ull}},
    {"steps every 3000", amWorst, 13333,
     {0x3f5aee06c9e7659dull, 0x3fe46743e0000000ull, 0x4032f5117c7f022eull, 0x4077f122ddc36d2dull,
      0x40a73a81a7bf14a9ull, 0x410c4325154e568full, 0x1ull, 0xcull,
      0x404300004a840000ull, 0x401e698af0c835e1ull, 0x405840005f1b0000ull, 0xbf60b1870017fc00ull,
      0x1ull, 0x1ull, 0x3fe88cd8a9140dbeull, 0x1ull,
      0x4058e0c9e0000000ull, 0x1ull, 0x4058f9ff80000000ull, 0x1ull,
      0xdc9ull, 0x406c2871213e0c9eull, 0x1ull}},
    {"quantised readings", amAverage, 0,
     {0x3f6ec0b5675578a6ull, 0x3fd844d9e0000000ull, 0x402cccccccccccccull, 0x4081d5b022540059ull,
      0x408917f8d0d3f886ull, 0x4138f9fddc658338ull, 0x1ull, 0x17ull,
      0x40430b21aedc2c86ull, 0x401f7a6f4de9bd21ull, 0x4058642ce53990b2ull, 0xbfb84782fcd52aa4ull,
      0x1ull, 0x1ull, 0xbfd8832690e75cf4ull, 0x1ull,
      0x4058f51e80000000ull, 0x1ull, 0x4058ff3b60000000ull, 0x1ull,
      0x4cf1ull, 0x408047eff8419d74ull, 0x1ull}},
    {"quantised readings", amAverage, 50000,
     {0x3f5743e963dc306bull, 0x3fd981f280000000ull, 0x402cccccccccccccull, 0x4081d5b022540059ull,
      0x408917f8d0d3f886ull, 0x4138f9fddc658338ull, 0x1ull, 0x17ull,
      0x40430b21aedc2c86ull, 0x401f7a6f4de9bd21ull, 0x4058642ce53990b2ull, 0xbfb84782fcd52aa4ull,
      0x1ull, 0x1ull, 0xbf9b1c623c184880ull, 0x1ull,
      0x4058efada0000000ull, 0x1ull, 0x4058fe3540000000ull, 0x1ull,
      0x32cfull, 0x40784ec3413f50c8ull, 0x1ull}},
    {"quantised readings", amWorst, 0,
     {0x3f6ec0b5675578a6ull, 0x3fd844d9e0000000ull, 0x402cccccccccccccull, 0x40938099e615f400ull,
      0x409bc2762f6e01feull, 0x415ce7e3ac547525ull, 0x1ull, 0x17ull,
      0x404380004c7a0000ull, 0x40219999999998e0ull, 0x405a400066f30000ull, 0xbfd4a5294a529234ull,
      0x1ull, 0x1ull, 0xbfd8832690e75cf4ull, 0x1ull,
      0x4058f51e80000000ull, 0x1ull, 0x4058ff3b60000000ull, 0x1ull,
      0x4cf1ull, 0x408047eff8419d74ull, 0x1ull}},
    {"quantised readings", amWorst, 50000,
     {0x3f5743e963dc306bull, 0x3fd981f280000000ull, 0x402cccccccccccccull, 0x40938099e615f400ull,
      0x409bc2762f6e01feull, 0x415ce7e3ac547525ull, 0x1ull, 0x17ull,
      0x404380004c7a0000ull, 0x40219999999998e0ull, 0x405a400066f30000ull, 0xbfd4a5294a529234ull,
      0x1ull, 0x1ull, 0xbf9b1c623c184880ull, 0x1ull,
      0x4058efada0000000ull, 0x1ull, 0x4058fe3540000000ull, 0x1ull,
      0x32cfull, 0x40784ec3413f50c8ull, 0x1ull}},
    {"noisy setpoint", amAverage, 0,
     {0x3f82779153e2cc05ull, 0x3fe0861fa0000000ull, 0x4032fa38228e755aull, 0x406c85179d0b4616ull,
      0x408d3acf312dbd0full, 0x40fa569f1734ff26ull, 0x1ull, 0xeull,
      0x4042c924dbf60000ull, 0x401e559ffc78155bull, 0x4057cdb738c88000ull, 0xbf96ac0f12dde337ull,
      0x1ull, 0x1ull, 0x0ull, 0x0ull,
      0x4058eaa9c0000000ull, 0x1ull, 0x4058fe9d00000000ull, 0x1ull,
      0x5abcull, 0x407aa8edbec370d8ull, 0x1ull}},
    {"noisy setpoint", amAverage, 20000,
     {0x3f5488374319732dull, 0x3fd9d17900000000ull, 0x402c76c75c3e8134ull, 0x406c85179d0b4616ull,
      0x408d3acf312dbd0full, 0x40fa569f1734ff26ull, 0x1ull, 0xeull,
      0x4042c924dbf60000ull, 0x401e559ffc78155bull, 0x4057cdb738c88000ull, 0xbf96ac0f12dde337ull,
      0x1ull, 0x1ull, 0xbf7b5610deb9c800ull, 0x1ull,
      0x4058ea8e00000000ull, 0x1ull, 0x4058ff0a20000000ull, 0x1ull,
      0x3c91ull, 0x406dfa6c22c88e03ull, 0x1ull}},
    {"noisy setpoint", amWorst, 0,
     {0x3f82779153e2cc05ull, 0x3fe0861fa0000000ull, 0x4032fa38228e755aull, 0x4078c6f7caaa540cull,
      0x40a733fbb9f2bf40ull, 0x40fbb05a06a48e34ull, 0x1ull, 0xeull,
      0x404300004a840000ull, 0x401f2cc4cb6f4338ull, 0x405800005e200000ull, 0xbfafa673a77c3460ull,
      0x1ull, 0x1ull, 0x0ull, 0x0ull,
      0x4058eaa9c0000000ull, 0x1ull, 0x4058fe9d00000000ull, 0x1ull,
      0x5abcull, 0x407aa8edbec370d8ull, 0x1ull}},
    {"noisy setpoint", amWorst, 20000,
     {0x3f5488374319732dull, 0x3fd9d17900000000ull, 0x402c76c75c3e8134ull, 0x4078c6f7caaa540cull,
      0x40a733fbb9f2bf40ull, 0x40fbb05a06a48e34ull, 0x1ull, 0xeull,
      0x404300004a840000ull, 0x401f2cc4cb6f4338ull, 0x405800005e200000ull, 0xbfafa673a77c3460ull,
      0x1ull, 0x1ull, 0xbf7b5610deb9c800ull, 0x1ull,
      0x4058ea8e00000000ull, 0x1ull, 0x4058ff0a20000000ull, 0x1ull,
      0x3c91ull, 0x406dfa6c22c88e03ull, 0x1ull}},
    {"readings around zero", amAverage, 0,
     {0x3f3e2584f4c6e6daull, 0x3fe29ee4c0000000ull, 0x4014000000000000ull, 0x40ca30c066b73100ull,
      0x40ca6ec067aa5900ull, 0x41b3e6ff249bdde5ull, 0x1ull, 0x2ull,
      0x4041c000459d0000ull, 0x402dffffffffffffull, 0x0ull, 0x3fe6e2519f89467eull,
      0x1ull, 0x1ull, 0x3fe3564d822dd910ull, 0x1ull,
      0x405793fee0000000ull, 0x1ull, 0x4056c551a0000000ull, 0x1ull,
      0x1c2aull, 0x403d78dd66066fa0ull, 0x1ull}},
    {"readings around zero", amAverage, 33333,
     {0x3f33a923bf12d7c1ull, 0x3fe2949b20000000ull, 0x4014000000000000ull, 0x40ca30c066b73100ull,
      0x40ca6ec067aa5900ull, 0x41b3e6ff249bdde5ull, 0x1ull, 0x2ull,
      0x4041c000459d0000ull, 0x402dffffffffffffull, 0x0ull, 0x3fe6e2519f89467eull,
      0x1ull, 0x1ull, 0x3fe3564d822dd910ull, 0x1ull,
      0x4048fae940000000ull, 0x1ull, 0x404eb2ee80000000ull, 0x1ull,
      0x1301ull, 0x4027b64451e36918ull, 0x1ull}},
    {"readings around zero", amWorst, 0,
     {0x3f3e2584f4c6e6daull, 0x3fe29ee4c0000000ull, 0x4014000000000000ull, 0x40d399a04cde7f80ull,
      0x40d3baa04d5feb80ull, 0x41c1e55cb11f0c06ull, 0x1ull, 0x2ull,
      0x40428000488e0000ull, 0x402fffffffffffffull, 0x0ull, 0x3fe3555555555556ull,
      0x1ull, 0x1ull, 0x3fe3564d822dd910ull, 0x1ull,
      0x405793fee0000000ull, 0x1ull, 0x4056c551a0000000ull, 0x1ull,
      0x1c2aull, 0x403d78dd66066fa0ull, 0x1ull}},
    {"readings around zero", amWorst, 33333,
     {0x3f33a923bf12d7c1ull, 0x3fe2949b20000000ull, 0x4014000000000000ull, 0x40d399a04cde7f80ull,
      0x40d3baa04d5feb80ull, 0x41c1e55cb11f0c06ull, 0x1ull, 0x2ull,
      0x40428000488e0000ull, 0x402fffffffffffffull, 0x0ull, 0x3fe3555555555556ull,
      0x1ull, 0x1ull, 0x3fe3564d822dd910ull, 0x1ull,
      0x4048fae940000000ull, 0x1ull, 0x404eb2ee80000000ull, 0x1ull,
      0x1301ull, 0x4027b64451e36918ull, 0x1ull}},
    {"constant setpoint", amAverage, 0,
     {0x3f749764da81b158ull, 0x3fc58c8a40000000ull, 0x401be0e6f06db6d0ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x405138b600000000ull, 0x1ull, 0x40574043a0000000ull, 0x1ull,
      0x2c6full, 0x40370a64508c19e8ull, 0x1ull}},
    {"constant setpoint", amAverage, 26666,
     {0xbf2a6a988c3602abull, 0x3fad8c1a60000000ull, 0x3fb998e546bc7200ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x0ull, 0x0ull, 0xbfa5d6a3dbe42ba0ull, 0x1ull,
      0x4032de9b00000000ull, 0x1ull, 0x4044633bc0000000ull, 0x1ull,
      0x1ddbull, 0x0ull, 0x1ull}},
    {"constant setpoint", amWorst, 0,
     {0x3f749764da81b158ull, 0x3fc58c8a40000000ull, 0x401be0e6f06db6d0ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x405138b600000000ull, 0x1ull, 0x40574043a0000000ull, 0x1ull,
      0x2c6full, 0x40370a64508c19e8ull, 0x1ull}},
    {"constant setpoint", amWorst, 26666,
     {0xbf2a6a988c3602abull, 0x3fad8c1a60000000ull, 0x3fb998e546bc7200ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x0ull, 0x0ull, 0x0ull, 0x0ull,
      0x0ull, 0x0ull, 0xbfa5d6a3dbe42ba0ull, 0x1ull,
      0x4032de9b00000000ull, 0x1ull, 0x4044633bc0000000ull, 0x1ull,
      0x1ddbull, 0x0ull, 0x1ull}},
    {"a reading not a number", amAverage, 0,
     {0x7ff8000000000000ull, 0x7ff8000000000000ull, 0x4032f7f0ae8536a8ull, 0x7ff8000000000000ull,
      0x7ff8000000000000ull, 0x7ff8000000000000ull, 0x1ull, 0x10ull,
      0x404300004a840000ull, 0x401e421b57ee782dull, 0x40568c00586d1000ull, 0x3fd0e2019e4d4d09ull,
      0x1ull, 0x1ull, 0x3f895987221c1180ull, 0x1ull,
      0x40566eb760000000ull, 0x1ull, 0x4058fc8b20000000ull, 0x1ull,
      0x1817ull, 0x407630220cafbd44ull, 0x1ull}},
    {"a reading not a number", amAverage, 16666,
     {0x7ff8000000000000ull, 0x7ff8000000000000ull, 0x4032f1b7c576ce0eull, 0x7ff8000000000000ull,
      0x7ff8000000000000ull, 0x7ff8000000000000ull, 0x1ull, 0x10ull,
      0x404300004a840000ull, 0x401e421b57ee782dull, 0x40568c00586d1000ull, 0x3fd0e2019e4d4d09ull,
      0x1ull, 0x1ull, 0x3f895987221c1180ull, 0x1ull,
      0x4055380c80000000ull, 0x1ull, 0x4058fc8b00000000ull, 0x1ull,
      0xf40ull, 0x4064bf7bc7a6fbb0ull, 0x1ull}},
    {"a reading not a number", amWorst, 0,
     {0x7ff8000000000000ull, 0x7ff8000000000000ull, 0x4032f7f0ae8536a8ull, 0x40778fb78a5a03a7ull,
      0x40a73e436f6335fcull, 0x4115dda52d040ce1ull, 0x1ull, 0x10ull,
      0x404300004a840000ull, 0x401ea19cfe24cec0ull, 0x405840005f1b0000ull, 0xbf93848ad59e8800ull,
      0x1ull, 0x1ull, 0x3f895987221c1180ull, 0x1ull,
      0x40566eb760000000ull, 0x1ull, 0x4058fc8b20000000ull, 0x1ull,
      0x1817ull, 0x407630220cafbd44ull, 0x1ull}},
    {"a reading not a number", amWorst, 16666,
     {0x7ff8000000000000ull, 0x7ff8000000000000ull, 0x4032f1b7c576ce0eull, 0x40778fb78a5a03a7ull,
      0x40a73e436f6335fcull, 0x4115dda52d040ce1ull, 0x1ull, 0x10ull,
      0x404300004a840000ull, 0x401ea19cfe24cec0ull, 0x405840005f1b0000ull, 0xbf93848ad59e8800ull,
      0x1ull, 0x1ull, 0x3f895987221c1180ull, 0x1ull,
      0x4055380c80000000ull, 0x1ull, 0x4058fc8b00000000ull, 0x1ull,
      0xf40ull, 0x4064bf7bc7a6fbb0ull, 0x1ull}},
    {"short stretch", amAverage, 0,
     {0x3ff13e1721756deaull, 0x40034ad360000000ull, 0x402446769b9c7b14ull, 0x405a625d9ada7121ull,
      0x4075e19b09851e7full, 0x40a388d3572be63full, 0x1ull, 0x4ull,
      0x404300004a840000ull, 0x401ed285ab076a30ull, 0x0ull, 0x3f180fdc89588000ull,
      0x1ull, 0x1ull, 0x0ull, 0x0ull,
      0x405743eb20000000ull, 0x1ull, 0x4059000000000000ull, 0x1ull,
      0x5ull, 0x405455b6bdbb8765ull, 0x1ull}},
    {"short stretch", amAverage, 166,
     {0x3faba607cbd0849cull, 0x3ff5897d20000000ull, 0x4013c0c34a4cd8d8ull, 0x405a625d9ada7121ull,
      0x4075e19b09851e7full, 0x40a388d3572be63full, 0x1ull, 0x4ull,
      0x404300004a840000ull, 0x401ed285ab076a30ull, 0x0ull, 0x3f180fdc89588000ull,
      0x1ull, 0x1ull, 0x3f78560360961180ull, 0x1ull,
      0x4050d22c40000000ull, 0x1ull, 0x405774f040000000ull, 0x1ull,
      0x4ull, 0x4041fc2b78c4190aull, 0x1ull}},
    {"short stretch", amWorst, 0,
     {0x3ff13e1721756deaull, 0x40034ad360000000ull, 0x402446769b9c7b14ull, 0x4065f85f193b5d75ull,
      0x408a6363eefc2ff6ull, 0x40b04be0be9284eaull, 0x1ull, 0x4ull,
      0x404380004c7a0000ull, 0x4020654395f18800ull, 0x0ull, 0xbf8c9b7fe4102e00ull,
      0x1ull, 0x1ull, 0x0ull, 0x0ull,
      0x405743eb20000000ull, 0x1ull, 0x4059000000000000ull, 0x1ull,
      0x5ull, 0x405455b6bdbb8765ull, 0x1ull}},
    {"short stretch", amWorst, 166,
     {0x3faba607cbd0849cull, 0x3ff5897d20000000ull, 0x4013c0c34a4cd8d8ull, 0x4065f85f193b5d75ull,
      0x408a6363eefc2ff6ull, 0x40b04be0be9284eaull, 0x1ull, 0x4ull,
      0x404380004c7a0000ull, 0x4020654395f18800ull, 0x0ull, 0xbf8c9b7fe4102e00ull,
      0x1ull, 0x1ull, 0x3f78560360961180ull, 0x1ull,
      0x4050d22c40000000ull, 0x1ull, 0x405774f040000000ull, 0x1ull,
      0x4ull, 0x4041fc2b78c4190aull, 0x1ull}},
};

// The expected count and hash of the detected events, and the bit patterns of the robust range and
// median of PV and of SV.
struct TSeriesGolden {
    const char *Dataset;
    long long EventCount;
    uint64_t EventsHash;
    uint64_t PVRange, PVMedian, SVRange, SVMedian;
};

// DetectEvents with LoopChecks and RobustRangeMedian of PV and SV over the whole history,
// recorded the same way.
const TSeriesGolden SeriesGolden[] = {
    {"steps every 3000", 241, 0x52b087ccfb5a3dc9ull, 0x403c6d86e517c8ccull, 0x404b7f9b59b0d389ull, 0x4034000000000000ull, 0x404b800000000000ull},
    {"quantised readings", 272, 0xc8eabcc47f1e4213ull, 0x403c4cccccccccceull, 0x4049000000000000ull, 0x4034000000000000ull, 0x4049000000000000ull},
    {"noisy setpoint", 171, 0x92faefbad0e91facull, 0x403c66e9cd3b2852ull, 0x404900c465e60890ull, 0x4034051e61c1df4aull, 0x4049004f2cf35988ull},
    {"readings around zero", 50091, 0x5f38fad74d777409ull, 0x4028000000000000ull, 0xbff0000000000000ull, 0x4024000000000000ull, 0x0ull},
    {"constant setpoint", 33, 0x523eb58dd4716f20ull, 0x3fec62a1f1428880ull, 0x4043fff660e9acdcull, 0x0ull, 0x4044000000000000ull},
    {"a reading not a number", 214, 0x60c5dbbce9e30e5eull, 0x403c710901187a98ull, 0x40467ff40dbd86d5ull, 0x4034000000000000ull, 0x4046800000000000ull},
    {"short stretch", 47, 0x45dc558aa7c0317dull, 0x40364e1d7b20c96cull, 0x4049594e62c2bcb0ull, 0x402e000000000000ull, 0x4049000000000000ull},
};

} // namespace

// Each row rebuilds nothing: the history comes from the cache, and the call uses the recipe's full
// N with the row's start and mode. The trace names dataset, mode and start, since rows share
// datasets.
TEST(MetricsGolden, CalcPIDMetricsAsRecorded)
{
    for (const TMetricsGolden &g : MetricsGolden) {
        SCOPED_TRACE(std::string(g.Dataset) + (g.Mode == amAverage ? " average " : " worst ") +
                     std::to_string(g.Start));
        const TLoopRecipe &recipe = Recipe(g.Dataset);
        const TLoopHistory &h = History(recipe);
        TPIDMetrics m;
        CalcPIDMetrics(m, h.Times, h.PV, h.SV, h.MV, recipe.N, g.Start, g.Mode);
        ExpectSameMetrics(m, g.Bits);
    }
}

TEST(MetricsGolden, EventsAndRobustRangesAsRecorded)
{
    for (const TSeriesGolden &g : SeriesGolden) {
        SCOPED_TRACE(g.Dataset);
        const TLoopRecipe &recipe = Recipe(g.Dataset);
        const TLoopHistory &h = History(recipe);
        const TTagVariable tag = LoopChecks(recipe.Level);
        TPIDEventArray events;
        // The events are compared by count and by EventsHash, so any change in an event's content,
        // not only their number, fails this.
        DetectEvents(events, h.Times, h.PV, h.SV, 0, h.MV, recipe.N, &tag);
        EXPECT_EQ(events.size(), g.EventCount);
        EXPECT_EQ(EventsHash(events), g.EventsHash);
        double range, median;
        // range and median are output parameters, reused for SV below; the SV call overwrites both
        // before they are read.
        RobustRangeMedian(h.PV, recipe.N, range, median);
        EXPECT_EQ(Bits(range), g.PVRange);
        EXPECT_EQ(Bits(median), g.PVMedian);
        RobustRangeMedian(h.SV, recipe.N, range, median);
        EXPECT_EQ(Bits(range), g.SVRange);
        EXPECT_EQ(Bits(median), g.SVMedian);
    }
}

// Against the frozen copy instead of recorded values: both get the same arguments, so any call
// shape can be checked. The shapes cover starts at 0, 1, a third, 12 from the end and the last
// sample, a half length from a fifth, no MV, and a length 7 short of the end.
TEST(MetricsReference, CalcPIDMetricsOnLoopHistories)
{
    for (const TLoopRecipe &recipe : LoopRecipes) {
        const TLoopHistory &h = History(recipe);
        const int n = recipe.N;
        struct { int N, Start; bool WithMV; } calls[] = {
            {n, 0, true}, {n, 1, true}, {n, n / 3, true}, {n, n - 12, true}, {n, n - 1, true},
            {n / 2, n / 5, true}, {n, n / 4, false}, {n - 7, 0, true},
        };
        for (const auto &c : calls) {
            for (TMetricsAggMode mode : {amAverage, amWorst}) {
                SCOPED_TRACE(std::string(recipe.Name) + " N " + std::to_string(c.N) + " from " +
                             std::to_string(c.Start) + (c.WithMV ? "" : " no MV") + " mode " +
                             std::to_string(mode));
                // Without MV both versions get an empty vector, not the recipe's MV.
                const QVector<double> mv = c.WithMV ? h.MV : QVector<double>();
                TPIDMetrics expected, actual;
                // Expected from the frozen code, actual from the current, then compared in bit
                // form.
                frozen::CalcPIDMetrics(expected, h.Times, h.PV, h.SV, mv, c.N, c.Start, mode);
                CalcPIDMetrics(actual, h.Times, h.PV, h.SV, mv, c.N, c.Start, mode);
                ExpectSameMetrics(actual, MetricsBits(expected));
            }
        }
    }
}

// Step inputs come from the frozen MovingAverage and DetectSetpointSteps, so both versions of
// StepResponseMetrics see the same steps and smoothed line and only it is compared.
TEST(MetricsReference, StepResponseOfEveryTransient)
{
    for (const TLoopRecipe &recipe : LoopRecipes) {
        SCOPED_TRACE(recipe.Name);
        const TLoopHistory &h = History(recipe);
        QVector<double> smooth;
        frozen::MovingAverage(h.PV, recipe.N, 10, smooth);
        // Sized to N as room for any number of steps; count says how many are filled.
        QVector<int32_t> idx(recipe.N);
        QVector<double> size(recipe.N);
        int count = 0;
        frozen::DetectSetpointSteps(h.SV, recipe.N, idx, size, count);
        for (int k = 0; k < count; ++k) {
            // A step's stretch ends one before the next step, the last at N - 1: steps at 100 and
            // 400 with N 1000 give [100, 399] and [400, 999].
            const int a = idx[k], b = k + 1 < count ? idx[k + 1] - 1 : recipe.N - 1;
            // Each step is measured both on the raw PV and on its 10-sample moving average.
            for (const QVector<double> *pv : std::initializer_list<const QVector<double> *>{&h.PV, &smooth}) {
                TStepResponse expected, actual;
                frozen::StepResponseMetrics(h.Times, *pv, h.SV, size[k], a, b, expected);
                StepResponseMetrics(h.Times, *pv, h.SV, size[k], a, b, actual);
                // Values by bits and their valid flags side by side, so a value that changes only
                // when flagged invalid still fails.
                EXPECT_EQ(Bits(actual.RiseTime), Bits(expected.RiseTime)) << k;
                EXPECT_EQ(actual.RiseValid, expected.RiseValid) << k;
                EXPECT_EQ(Bits(actual.Overshoot), Bits(expected.Overshoot)) << k;
                EXPECT_EQ(actual.OvershootValid, expected.OvershootValid) << k;
                EXPECT_EQ(Bits(actual.SettleTime), Bits(expected.SettleTime)) << k;
                EXPECT_EQ(actual.SettleValid, expected.SettleValid) << k;
                EXPECT_EQ(Bits(actual.A1), Bits(expected.A1)) << k;
                EXPECT_EQ(Bits(actual.A3), Bits(expected.A3)) << k;
                EXPECT_EQ(actual.DecayValid, expected.DecayValid) << k;
            }
        }
    }
}

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Positions a series of ASize values is sampled at to bracket a rank (for series built to
// mislead the sample; any other sampling merely leaves these series ordinary).
std::vector<qsizetype> SamplePositions(qsizetype ASize)
{
    // About one position per 64 values, clamped to 1024..8192: 100000 values give 1562 positions.
    const qsizetype want = std::clamp<qsizetype>(ASize / 64, 1024, 8192);
    // The series is cut into blocks of stride values, one position per block: 100000 / 1562 gives
    // stride 64.
    const qsizetype stride = ASize / want;
    std::vector<qsizetype> at;
    for (qsizetype j = 0; j < want; ++j) {
        // A fixed multiplier on j + 1 mixes the block number, so the offset within each block
        // varies but is the same on every run.
        const uint64_t h = static_cast<uint64_t>(j + 1) * 0x9E3779B97F4A7C15ull;
        // Each position lies inside its own block [j * stride, (j + 1) * stride), so positions are
        // distinct and increasing.
        at.push_back(j * stride + static_cast<qsizetype>((h >> 32) % static_cast<uint64_t>(stride)));
    }
    return at;
}

// A named series for the checks below; the name goes into each trace.
struct TShape {
    std::string Name;
    QVector<double> X;
};

// The same seed gives the same series each run; the mapping is a plain function pointer, so the
// lambdas passed in capture nothing.
QVector<double> Random(int AN, unsigned ASeed, double (*AValue)(double))
{
    TLoopRandom rnd(ASeed);
    QVector<double> x(AN);
    for (double &v : x) v = AValue(rnd.Next());
    return x;
}

// Series chosen for edge cases of sorting and ranking: signed zeros, ties, NaN and infinities,
// constants, and series built around SamplePositions.
std::vector<TShape> AwkwardShapes()
{
    std::vector<TShape> shapes;
    // Draws below 0.4 give +0, below 0.8 give -0, below 0.9 give 1, the rest -1.
    shapes.push_back({"zeros of both signs among a few ones", Random(20000, 11, [](double r) {
                          return r < 0.4 ? 0.0 : r < 0.8 ? -0.0 : r < 0.9 ? 1.0 : -1.0;
                      })});
    // Only +0 and -0, so the range and median depend on which zero is picked.
    shapes.push_back({"only zeros of both signs", Random(20000, 12, [](double r) { return r < 0.5 ? 0.0 : -0.0; })});
    // The rest map linearly from -9 at 0.55 up towards 9, so negative zeros sit amid values of
    // both signs.
    shapes.push_back({"mostly negative zeros, spread around", Random(30000, 13, [](double r) {
                          return r < 0.55 ? -0.0 : (r - 0.55) * 40 - 9;
                      })});
    // The median is a zero, the deviation is not: the span of the values within 15 of it.
    shapes.push_back({"zeros of both signs in the middle", Random(30000, 19, [](double r) {
                          // Below 0.25 the values run from -1 down towards -1.25, then +0, then
                          // -0, then the draw itself from 0.55 up.
                          return r < 0.25 ? -1 - r : r < 0.4 ? 0.0 : r < 0.55 ? -0.0 : r;
                      })});
    // Only 0, 1, 2 and 3, each repeated many times.
    shapes.push_back({"four values tied", Random(50000, 14, [](double r) { return std::floor(r * 4); })});
    shapes.push_back({"noise", Random(40000, 15, [](double r) { return 50 + r; })});
    // Nearly every value is NaN; only draws of 0.999 and above stay numbers.
    shapes.push_back({"mostly not numbers", Random(30000, 16, [](double r) { return r < 0.999 ? NaN : r; })});
    // Differences of 1e308 and -1e308 overflow to infinity, and infinities give NaN when
    // subtracted from each other.
    shapes.push_back({"infinities and extremes", Random(20000, 17, [](double r) {
                          return r < 0.05 ? Inf : r < 0.1 ? -Inf : r < 0.3 ? 1e308 : r < 0.5 ? -1e308 : r;
                      })});
    shapes.push_back({"constant", QVector<double>(50000, 7.5)});
    QVector<double> levels(100000);
    // 40 and 60 alternate in blocks of 5000 samples: indexes 0 to 4999 are 40, 5000 to 9999 are
    // 60.
    for (int i = 0; i < levels.size(); ++i) levels[i] = (i / 5000) % 2 ? 60 : 40;
    shapes.push_back({"two levels", levels});
    QVector<double> ramp(30000);
    for (int i = 0; i < ramp.size(); ++i) ramp[i] = i * 0.5;
    shapes.push_back({"ramp", ramp});
    // Sizes just around 8192 and 16385, each seeded by its own size; squaring the draws crowds the
    // values towards 0.
    for (int n : {8191, 8192, 8193, 8194, 16385})
        shapes.push_back({"noise of " + std::to_string(n), Random(n, n, [](double r) { return r * r; })});
    // The sample sees only large values; the rest is zero.
    QVector<double> misled(100000, 0.0);
    int j = 0;
    // Every sampled position gets 1e6 + j, distinct and rising, while the other 98438 values stay
    // zero.
    for (qsizetype at : SamplePositions(misled.size())) misled[at] = 1e6 + j++;
    shapes.push_back({"sample of outliers only", misled});
    // The sample is spread over [0, 1); nearly every other value crowds its middle.
    QVector<double> crowded(100000);
    // The unsampled values lie within 1e-7 of 0.5, since 100000 * 1e-12 is 1e-7.
    for (int i = 0; i < crowded.size(); ++i) crowded[i] = 0.5 + i * 1e-12;
    TLoopRandom rnd(18);
    // Only the sampled positions get draws from their own seed, spread apart from the crowd.
    for (qsizetype at : SamplePositions(crowded.size())) crowded[at] = rnd.Next();
    shapes.push_back({"crowded middle", crowded});
    return shapes;
}

} // namespace

// Every routine is run by the frozen and the current code on the same series and compared by bits.
TEST(MetricsReference, RoutinesOnAwkwardSeries)
{
    for (const TShape &shape : AwkwardShapes()) {
        const QVector<double> &x = shape.X;
        const int n = static_cast<int>(x.size());
        // A reversed copy gives a second, different series of the same values, used where a
        // routine takes two inputs.
        QVector<double> reversed(x.rbegin(), x.rend());
        // n and n - 1 differ in parity, so both an odd and an even count of values are ranked; n /
        // 2 checks a prefix.
        for (int count : {n, n - 1, n / 2}) {
            SCOPED_TRACE(shape.Name + " N " + std::to_string(count));
            double r1, m1, r2, m2;
            frozen::RobustRangeMedian(x, count, r1, m1);
            RobustRangeMedian(x, count, r2, m2);
            EXPECT_EQ(Bits(r2), Bits(r1));
            EXPECT_EQ(Bits(m2), Bits(m1));

            // ASSERT_EQ on the step count returns from the whole test, so a mismatch skips the
            // remaining shapes and counts.
            QVector<int32_t> idx1(count), idx2(count);
            QVector<double> size1(count), size2(count);
            int c1 = 0, c2 = 0;
            frozen::DetectSetpointSteps(x, count, idx1, size1, c1);
            DetectSetpointSteps(x, count, idx2, size2, c2);
            ASSERT_EQ(c2, c1);
            for (int k = 0; k < c1; ++k) {
                EXPECT_EQ(idx2[k], idx1[k]);
                EXPECT_EQ(Bits(size2[k]), Bits(size1[k]));
            }

            // s and v are shared by the mean and standard-deviation checks; each pair is written
            // by both calls before it is compared.
            double s1, s2;
            bool v1, v2;
            frozen::SteadyShareByMean(x, count, 10, 0.01, s1, v1);
            SteadyShareByMean(x, count, 10, 0.01, s2, v2);
            EXPECT_EQ(Bits(s2), Bits(s1));
            EXPECT_EQ(v2, v1);
            frozen::SteadyShareByStd(x, count, 10, 0.01, s1, v1);
            SteadyShareByStd(x, count, 10, 0.01, s2, v2);
            EXPECT_EQ(Bits(s2), Bits(s1));
            EXPECT_EQ(v2, v1);

            // reversed and x go in as the two inputs, so the routine sees distinct series built
            // from the same values.
            frozen::ConstSVOscillation(reversed, x, count, s1, v1);
            ConstSVOscillation(reversed, x, count, s2, v2);
            EXPECT_EQ(Bits(s2), Bits(s1));
            EXPECT_EQ(v2, v1);
            QVector<double> p1, p2;
            QVector<int> i1, i2;
            frozen::FindConstSVPeaks(reversed, x, count, p1, i1);
            FindConstSVPeaks(reversed, x, count, p2, i2);
            EXPECT_EQ(i2, i1);
            ASSERT_EQ(p2.size(), p1.size());
            for (int k = 0; k < p1.size(); ++k) EXPECT_EQ(Bits(p2[k]), Bits(p1[k]));

            QVector<double> y1, y2;
            frozen::MovingAverage(x, count, 10, y1);
            MovingAverage(x, count, 10, y2);
            ASSERT_EQ(y2.size(), y1.size());
            // memcmp compares the whole output at once, bit for bit, so signed zeros and NaN
            // patterns must match too.
            EXPECT_EQ(std::memcmp(y2.constData(), y1.constData(), y1.size() * sizeof(double)), 0);

            // Evenly spaced times, 1/86400 apart from 45000; they have n entries while the calls
            // read only count.
            QVector<TDateTime> t(n);
            for (int i = 0; i < n; ++i) t[i] = 45000 + i / 86400.0;
            // PV is the reversed series and MV the original; SV is each in turn, from a third of
            // the way, in worst mode.
            for (const QVector<double> *sv : std::initializer_list<const QVector<double> *>{&x, &reversed}) {
                TPIDMetrics e, a;
                frozen::CalcPIDMetrics(e, t, reversed, *sv, x, count, count / 3, amWorst);
                CalcPIDMetrics(a, t, reversed, *sv, x, count, count / 3, amWorst);
                ExpectSameMetrics(a, MetricsBits(e));
            }
        }
    }
}
