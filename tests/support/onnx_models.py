# Writes the ONNX test models into the folder named by the first argument, made with onnx.helper.
# Inputs are "input1".."inputN" of float with a dynamic first dimension unless a model says otherwise;
# the weights come from a seeded generator so that oracles can rebuild them (mlp_weights).
import sys
import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto as T


def mlp_weights(sizes, seed=7):
    rng = np.random.default_rng(seed)
    ws = []
    for a, b in zip(sizes[:-1], sizes[1:]):
        ws.append((rng.standard_normal((a, b)).astype(np.float32) / np.float32(np.sqrt(a)),
                   rng.standard_normal(b).astype(np.float32) * np.float32(0.1)))
    return ws


def mlp_eval(sizes, x, seed=7):
    """The MLP's output in float32, layer by layer as the runtime computes it (MatMul, Add, Relu)."""
    h = np.asarray(x, dtype=np.float32)
    ws = mlp_weights(sizes, seed)
    for i, (w, b) in enumerate(ws):
        h = (h @ w + b).astype(np.float32)
        if i + 1 < len(ws):
            h = np.maximum(h, np.float32(0))
    return h


def vi(name, elem, dims):
    return helper.make_tensor_value_info(name, elem, dims)


def save(graph, path):
    model = helper.make_model(graph, producer_name="plenvik-tests",
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def mlp_graph(sizes, in_dims=None, in_name="input1", out_dims=None, in_elem=T.FLOAT):
    nodes, inits = [], []
    cur = in_name
    if in_elem != T.FLOAT:
        nodes.append(helper.make_node("Cast", [in_name], ["xf"], to=T.FLOAT))
        cur = "xf"
    ws = mlp_weights(sizes)
    for i, (w, b) in enumerate(ws):
        inits += [numpy_helper.from_array(w, f"W{i}"), numpy_helper.from_array(b, f"b{i}")]
        nodes.append(helper.make_node("MatMul", [cur, f"W{i}"], [f"m{i}"]))
        last = i + 1 == len(ws)
        nodes.append(helper.make_node("Add", [f"m{i}", f"b{i}"], ["output" if last else f"a{i}"]))
        if not last:
            nodes.append(helper.make_node("Relu", [f"a{i}"], [f"h{i}"]))
            cur = f"h{i}"
    return helper.make_graph(nodes, "mlp", [vi(in_name, in_elem, in_dims or ["N", sizes[0]])],
                             [vi("output", T.FLOAT, out_dims or ["N", sizes[-1]])], inits)


def one_node(op, inputs, out_dims, extra=None, inits=None, **attrs):
    node = helper.make_node(op, [n for n, _ in inputs] + list(extra or []), ["output"], **attrs)
    return helper.make_graph([node], op, [vi(n, T.FLOAT, d) for n, d in inputs],
                             [vi("output", T.FLOAT, out_dims)], inits or [])


def main(out):
    save(mlp_graph([3, 4, 2]), f"{out}/mlp.onnx")
    save(mlp_graph([64, 64, 8]), f"{out}/mlp64.onnx")
    save(mlp_graph([3, 4, 2], in_dims=[1, 3]), f"{out}/fixed_batch.onnx")
    save(mlp_graph([3, 4, 2], in_name="obs"), f"{out}/wrong_name.onnx")
    save(mlp_graph([3, 4, 2], in_elem=T.INT64), f"{out}/int_input.onnx")
    # Two vec3 inputs added: output [N, 3].
    save(one_node("Add", [("input1", ["N", 3]), ("input2", ["N", 3])], ["N", 3]), f"{out}/add2.onnx")
    # An F input: [N] times 2 gives [N].
    two = numpy_helper.from_array(np.array([2.0], dtype=np.float32), "two")
    save(one_node("Mul", [("input1", ["N"])], ["N"], extra=["two"], inits=[two]), f"{out}/scalar.onnx")
    save(one_node("Mul", [("input1", ["N", 1])], ["N", 1], extra=["two"], inits=[two]), f"{out}/col1.onnx")
    save(one_node("Mul", [("input1", ["N", 3, 1])], ["N", 3, 1], extra=["two"], inits=[two]), f"{out}/rank3.onnx")
    # A mat2x3 input flattened row by row: output [N, 6].
    shape6 = numpy_helper.from_array(np.array([-1, 6], dtype=np.int64), "shape6")
    save(one_node("Reshape", [("input1", ["N", 2, 3])], ["N", 6], extra=["shape6"], inits=[shape6]),
         f"{out}/flatten23.onnx")
    # A vec4 input passed through: output [N, 4], read by a mat2 result row by row.
    save(one_node("Identity", [("input1", ["N", 4])], ["N", 4]), f"{out}/identity4.onnx")
    # Ten F inputs summed.
    save(one_node("Sum", [(f"input{i}", ["N"]) for i in range(1, 11)], ["N"]), f"{out}/sum10.onnx")
    # A vec2 input repeated as many times as its largest element says: [N, 2 * max], a size per lane
    # that only a run tells.
    one = numpy_helper.from_array(np.array([1], dtype=np.int64), "one")
    zero = numpy_helper.from_array(np.array([0], dtype=np.int64), "zero")
    nodes = [helper.make_node("ReduceMax", ["input1"], ["mx"], keepdims=0),
             helper.make_node("Cast", ["mx"], ["k"], to=T.INT64),
             helper.make_node("Unsqueeze", ["k", "zero"], ["k1"]),
             helper.make_node("Concat", ["one", "k1"], ["reps"], axis=0),
             helper.make_node("Tile", ["input1", "reps"], ["output"])]
    save(helper.make_graph(nodes, "tile", [vi("input1", T.FLOAT, ["N", 2])], [vi("output", T.FLOAT, ["N", "K"])],
                           [one, zero]), f"{out}/tile_by_max.onnx")
    # An MLP whose output is named otherwise.
    graph = mlp_graph([3, 4, 2])
    graph.node[-1].output[0] = "y"
    graph.output[0].name = "y"
    save(graph, f"{out}/other_output.onnx")
    # A double output.
    cast = helper.make_node("Cast", ["input1"], ["output"], to=T.DOUBLE)
    save(helper.make_graph([cast], "dbl", [vi("input1", T.FLOAT, ["N", 3])], [vi("output", T.DOUBLE, ["N", 3])]),
         f"{out}/double_output.onnx")


if __name__ == "__main__":
    main(sys.argv[1])
