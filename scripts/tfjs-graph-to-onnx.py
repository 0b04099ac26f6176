#!/usr/bin/python3
"""Converts a TensorFlow.js "graph" model (model.json plus its weight shards) into an ONNX graph.

Only what small convolutional detection networks exported through TensorFlow are made of is
understood: 2-D convolutions and maximum pooling in NHWC, zero and constant padding, transposes,
bilinear resizing, concatenation, splitting, reshaping, addition, leaky ReLU, ReLU and the
logistic function, with float16-stored weights widened on load. Whatever only computes shapes
from constants (sparse-to-dense, integer additions, casts) is folded into constants here. Anything
else is refused with an error rather than guessed at.

Layouts: such graphs move between NCHW and NHWC with explicit transposes around every
convolution. Here a transpose costs nothing when it is read: each value remembers how its ONNX
tensor is laid out against the original's, and a Transpose node is written only where an operator
needs another layout (a convolution NCHW, a reshape the original order), so pairs that cancel
leave no trace. Zero padding in front of a convolution (and padding in front of a maximum pool)
becomes the operator's own padding.

Inputs and outputs keep the original's shapes and layouts; their names are the original's
without the ":0", unless renamed with --name OLD=NEW. Values pass through unchanged.

    tfjs-graph-to-onnx.py MODEL.json OUT.onnx [--name input_1=input ...]

Needs numpy and Debian's python3-onnx, nothing else.
"""

import argparse
import base64
import json
import pathlib
import sys
from dataclasses import dataclass, field

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


class UnsupportedModel(Exception):
    pass


WEIGHT_TYPES = {"float32": "<f4", "int32": "<i4", "bool": "u1"}
QUANTIZED_TYPES = {"float16": "<f2"}
TF_TYPES = {"DT_FLOAT": TensorProto.FLOAT}


def read_weights(folder, manifest):
    weights = {}
    for group in manifest:
        blob = b"".join((folder / path).read_bytes() for path in group["paths"])
        offset = 0
        for spec in group["weights"]:
            dtype = spec.get("dtype", "float32")
            if dtype not in WEIGHT_TYPES:
                raise UnsupportedModel(f"weight {spec['name']}: type {dtype} is not supported")
            stored = WEIGHT_TYPES[dtype]
            quantization = spec.get("quantization")
            if quantization:
                # Only float16 storage; scaled 8-bit quantization would need its scale and minimum.
                if quantization.get("dtype") not in QUANTIZED_TYPES or dtype != "float32" or \
                        "scale" in quantization:
                    raise UnsupportedModel(f"weight {spec['name']}: quantization {quantization} is not supported")
                stored = QUANTIZED_TYPES[quantization["dtype"]]
            count = int(np.prod(spec["shape"])) if spec["shape"] else 1
            size = count * np.dtype(stored).itemsize
            if offset + size > len(blob):
                raise UnsupportedModel(f"weight {spec['name']}: the shards end early")
            value = np.frombuffer(blob, dtype=stored, count=count, offset=offset).reshape(spec["shape"])
            weights[spec["name"]] = value.astype(np.float32) if stored == "<f2" else value.copy()
            offset += size
        if offset != len(blob):
            raise UnsupportedModel("the shards hold more bytes than the manifest names")
    return weights


def attribute(node, name, default=None):
    value = node.get("attr", {}).get(name)
    if value is None:
        return default
    if "list" in value:
        return [int(v) for v in value["list"].get("i", [])]
    if "s" in value:
        return base64.b64decode(value["s"]).decode("ascii")
    if "f" in value:
        return float(value["f"])
    if "i" in value:
        return int(value["i"])
    if "b" in value:
        return bool(value["b"])
    if "type" in value:
        return value["type"]
    return default


def inverse(perm):
    result = [0] * len(perm)
    for i, p in enumerate(perm):
        result[p] = i
    return tuple(result)


@dataclass
class Value:
    """One result of the original graph as it exists in the ONNX graph.

    Either a constant (folded here), or an ONNX tensor `name` that holds the original's tensor
    transposed by `perm` (onnx = transpose(original, perm)), padded afterwards by `pads` (begins
    then ends, per ONNX axis) with `pad_value` when pads is set: the padding is written only when
    no operator can take it as its own."""
    name: str = None
    perm: tuple = None
    const: np.ndarray = None
    pads: list = None
    pad_value: float = 0.0
    producer: object = field(default=None, repr=False)  # the Conv node that wrote it, for its bias
    origin: str = None  # the original node it is the result of

    @property
    def rank(self):
        return len(self.perm)


NHWC_TO_NCHW = (0, 3, 1, 2)


class Converter:
    def __init__(self, model, weights, names):
        self.model = model
        self.weights = weights
        self.renamed = names
        self.values = {}
        self.nodes = []
        self.initializers = []
        self.inputs = []
        self.counter = 0
        self.consumers = {}
        for node in model["modelTopology"]["node"]:
            for source in node.get("input", []):
                base = source.lstrip("^").split(":")[0]
                self.consumers[base] = self.consumers.get(base, 0) + 1

    # Bookkeeping

    def temporary(self, stem):
        self.counter += 1
        return f"{stem}__{self.counter}"

    def initializer(self, stem, value):
        name = self.temporary(stem)
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(value), name))
        return name

    def emit(self, op, inputs, outputs, **attributes):
        node = helper.make_node(op, inputs, outputs, **attributes)
        self.nodes.append(node)
        return node

    def value(self, reference):
        reference = reference.lstrip("^")
        base, _, index = reference.partition(":")
        key = (base, int(index) if index else 0)
        if key not in self.values:
            raise UnsupportedModel(f"{reference} is used before it is computed")
        return self.values[key]

    # Layouts

    def materialize(self, value, want=None):
        """The ONNX tensor of `value` padded and laid out as transpose(original, want)."""
        if value.const is not None:
            raise UnsupportedModel("a constant where a computed tensor was expected")
        want = tuple(want) if want is not None else tuple(range(value.rank))
        name = value.name
        if value.pads is not None:
            padded = self.temporary(f"{name}.pad")
            self.emit("Pad", [name, self.initializer("pads", np.array(value.pads, np.int64)),
                              self.initializer("pad_value", np.array(value.pad_value, np.float32))],
                      [padded], mode="constant")
            name = padded
        if value.perm != want:
            # onnx = transpose(T, perm), so transpose(T, want) = transpose(onnx, inverse(perm)[want]).
            back = inverse(value.perm)
            turned = self.temporary(f"{name}.transpose")
            self.emit("Transpose", [name], [turned], perm=[back[w] for w in want])
            name = turned
        return name

    def pads_for(self, value, want):
        """The pending padding of `value` per axis of transpose(original, want), begins then ends."""
        rank = value.rank
        if value.pads is None:
            return [0] * (2 * rank)
        onnx_axis = inverse(value.perm)  # original axis -> ONNX axis
        begins = [value.pads[onnx_axis[w]] for w in want]
        ends = [value.pads[rank + onnx_axis[w]] for w in want]
        return begins + ends

    def layout_constant(self, constant, like):
        """A constant laid out to broadcast against `like`'s ONNX tensor as it did in the original."""
        constant = np.asarray(constant, np.float32)
        if constant.ndim > like.rank:
            raise UnsupportedModel("a constant of higher rank than the tensor it is added to")
        full = constant.reshape((1,) * (like.rank - constant.ndim) + constant.shape)
        return np.transpose(full, like.perm)

    # Operators

    def placeholder(self, node):
        shape = [int(d.get("size", -1)) for d in node["attr"]["shape"]["shape"].get("dim", [])]
        dtype = attribute(node, "dtype")
        if dtype not in TF_TYPES:
            raise UnsupportedModel(f"input {node['name']}: type {dtype} is not supported")
        name = self.renamed.get(node["name"], node["name"])
        self.inputs.append(helper.make_tensor_value_info(
            name, TF_TYPES[dtype], [d if d >= 0 else f"{name}_{i}" for i, d in enumerate(shape)]))
        return [Value(name=name, perm=tuple(range(len(shape))))]

    def fold(self, node, values):
        op = node["op"]
        c = [v.const for v in values]
        if op in ("Add", "AddV2"):
            result = c[0] + c[1]
        elif op == "Sub":
            result = c[0] - c[1]
        elif op == "Mul":
            result = c[0] * c[1]
        elif op == "Identity":
            result = c[0]
        elif op == "Cast":
            result = c[0].astype({"DT_FLOAT": np.float32, "DT_INT32": np.int32,
                                  "DT_INT64": np.int64}[attribute(node, "DstT")])
        elif op == "Transpose":
            result = np.transpose(c[0], [int(p) for p in c[1]])
        elif op == "Reshape":
            result = c[0].reshape([int(s) for s in c[1]])
        elif op == "SparseToDense":
            indices, shape, sparse, default = c
            result = np.full([int(s) for s in shape], default, dtype=np.asarray(sparse).dtype)
            indices = np.asarray(indices).reshape(-1, max(1, result.ndim)) if indices.size else \
                np.zeros((0, result.ndim), np.int64)
            sparse = np.broadcast_to(sparse, (indices.shape[0],))
            for index, entry in zip(indices, sparse):
                result[tuple(int(i) for i in index)] = entry
        else:
            raise UnsupportedModel(f"node {node['name']}: {op} of constants is not supported")
        return [Value(const=np.asarray(result))]

    def transpose(self, node, values):
        source, perm = values
        if perm.const is None:
            raise UnsupportedModel(f"node {node['name']}: the permutation must be constant")
        q = [int(p) for p in perm.const]
        # transpose(T, q) is held by the same ONNX tensor when laid out by inverse(q)[perm].
        back = inverse(q)
        return [Value(name=source.name, perm=tuple(back[p] for p in source.perm), pads=source.pads,
                      pad_value=source.pad_value)]

    def pad(self, node, values):
        source, paddings = values[0], values[1]
        pad_value = 0.0
        if len(values) > 2:
            if values[2].const is None or values[2].const.size != 1:
                raise UnsupportedModel(f"node {node['name']}: the padding value must be constant")
            pad_value = float(values[2].const)
        if paddings.const is None:
            raise UnsupportedModel(f"node {node['name']}: the padding must be constant")
        padding = np.asarray(paddings.const, np.int64).reshape(-1, 2)
        if (padding < 0).any():
            raise UnsupportedModel(f"node {node['name']}: negative padding is not supported")
        rank = source.rank
        if source.pads is not None:
            source = Value(name=self.materialize(source, source.perm), perm=source.perm)
        # Held in the ONNX tensor's own axes: ONNX axis i is the original's axis perm[i].
        pads = [int(padding[source.perm[i], 0]) for i in range(rank)] + \
               [int(padding[source.perm[i], 1]) for i in range(rank)]
        return [Value(name=source.name, perm=source.perm, pads=pads, pad_value=pad_value)]

    def spatial(self, node, source, kind):
        """Input name, ONNX padding and strides for a 2-D NHWC window operator."""
        if attribute(node, "data_format", "NHWC") != "NHWC":
            raise UnsupportedModel(f"node {node['name']}: only NHWC is supported")
        if source.rank != 4:
            raise UnsupportedModel(f"node {node['name']}: the input must have rank 4")
        strides = attribute(node, "strides", [1, 1, 1, 1])
        if strides[0] != 1 or strides[3] != 1:
            raise UnsupportedModel(f"node {node['name']}: strides over batch or channels")
        padding = attribute(node, "padding")
        if padding not in ("VALID", "SAME"):
            raise UnsupportedModel(f"node {node['name']}: padding {padding} is not supported")
        pending = self.pads_for(source, NHWC_TO_NCHW)
        foldable = source.pads is not None and pending[0] == pending[1] == pending[4] == pending[5] == 0 and (
            (kind == "conv" and source.pad_value == 0.0) or (kind == "pool" and source.pad_value <= -3.0e38))
        if foldable and padding == "VALID":
            pads = [pending[2], pending[3], pending[6], pending[7]]
            name = self.materialize(Value(name=source.name, perm=source.perm), NHWC_TO_NCHW)
        else:
            pads = [0, 0, 0, 0]
            name = self.materialize(source, NHWC_TO_NCHW)
        return name, pads, strides[1:3], padding

    def conv2d(self, node, values):
        source, kernel = values
        if kernel.const is None:
            raise UnsupportedModel(f"node {node['name']}: the kernel must be constant")
        if attribute(node, "explicit_paddings"):
            raise UnsupportedModel(f"node {node['name']}: explicit padding is not supported")
        name, pads, strides, padding = self.spatial(node, source, "conv")
        dilations = attribute(node, "dilations", [1, 1, 1, 1])[1:3]
        weight = np.asarray(kernel.const, np.float32).transpose(3, 2, 0, 1)  # HWIO -> OIHW
        kh, kw = weight.shape[2:]
        options = dict(kernel_shape=[kh, kw], strides=strides, dilations=dilations)
        if padding == "SAME":
            options["auto_pad"] = "SAME_UPPER"
        else:
            options["pads"] = pads
        out = self.temporary(node["name"])
        produced = self.emit("Conv", [name, self.initializer(f"{node['name']}.W", weight)], [out], **options)
        return [Value(name=out, perm=NHWC_TO_NCHW, producer=produced, origin=node["name"])]

    def max_pool(self, node, values):
        source = values[0]
        if attribute(node, "explicit_paddings"):
            raise UnsupportedModel(f"node {node['name']}: explicit padding is not supported")
        ksize = attribute(node, "ksize")
        if ksize[0] != 1 or ksize[3] != 1:
            raise UnsupportedModel(f"node {node['name']}: pooling over batch or channels")
        name, pads, strides, padding = self.spatial(node, source, "pool")
        options = dict(kernel_shape=ksize[1:3], strides=strides)
        if padding == "SAME":
            options["auto_pad"] = "SAME_UPPER"
        else:
            options["pads"] = pads
        out = self.temporary(node["name"])
        self.emit("MaxPool", [name], [out], **options)
        return [Value(name=out, perm=NHWC_TO_NCHW)]

    def add(self, node, values):
        a, b = values
        if a.const is not None:
            a, b = b, a
        if b.const is not None:
            # A bias right after a convolution whose result nothing else reads becomes its bias.
            producer = a.producer
            channels = producer.input[1] if producer is not None and producer.op_type == "Conv" else None
            if channels is not None and len(producer.input) == 2 and b.const.ndim == 1 and a.pads is None and \
                    a.perm == NHWC_TO_NCHW and self.consumers.get(a.origin) == 1:
                weight = next(i for i in self.initializers if i.name == channels)
                if b.const.shape[0] == weight.dims[0]:
                    producer.input.append(self.initializer(f"{node['name']}.B", b.const.astype(np.float32)))
                    return [Value(name=a.name, perm=a.perm)]
            constant = self.initializer(f"{node['name']}.constant", self.layout_constant(b.const, a))
            out = self.temporary(node["name"])
            self.emit("Add", [self.materialize(a, a.perm), constant], [out])
            return [Value(name=out, perm=a.perm)]
        out = self.temporary(node["name"])
        self.emit("Add", [self.materialize(a, a.perm), self.materialize(b, a.perm)], [out])
        return [Value(name=out, perm=a.perm)]

    def unary(self, node, values, op, **attributes):
        source = values[0]
        out = self.temporary(node["name"])
        self.emit(op, [self.materialize(source, source.perm)], [out], **attributes)
        return [Value(name=out, perm=source.perm)]

    def concat(self, node, values):
        *sources, axis = values
        if axis.const is None:
            raise UnsupportedModel(f"node {node['name']}: the axis must be constant")
        first = sources[0]
        original_axis = int(axis.const) % first.rank
        out = self.temporary(node["name"])
        self.emit("Concat", [self.materialize(s, first.perm) for s in sources], [out],
                  axis=inverse(first.perm)[original_axis])
        return [Value(name=out, perm=first.perm)]

    def split(self, node, values):
        source, sizes, axis = values
        if sizes.const is None or axis.const is None:
            raise UnsupportedModel(f"node {node['name']}: sizes and axis must be constant")
        sizes = [int(s) for s in sizes.const]
        if any(s < 0 for s in sizes):
            raise UnsupportedModel(f"node {node['name']}: an inferred split size is not supported")
        original_axis = int(axis.const) % source.rank
        outs = [self.temporary(f"{node['name']}.{i}") for i in range(len(sizes))]
        self.emit("Split", [self.materialize(source, source.perm)], outs,
                  axis=inverse(source.perm)[original_axis], split=sizes)
        return [Value(name=o, perm=source.perm) for o in outs]

    def reshape(self, node, values):
        source, shape = values
        if shape.const is None:
            raise UnsupportedModel(f"node {node['name']}: the shape must be constant")
        shape = np.asarray(shape.const, np.int64).reshape(-1)
        out = self.temporary(node["name"])
        self.emit("Reshape", [self.materialize(source), self.initializer("shape", shape)], [out])
        return [Value(name=out, perm=tuple(range(len(shape))))]

    def resize_bilinear(self, node, values):
        source, size = values
        if size.const is None:
            raise UnsupportedModel(f"node {node['name']}: the size must be constant")
        if source.rank != 4:
            raise UnsupportedModel(f"node {node['name']}: the input must have rank 4")
        if attribute(node, "align_corners", False):
            mode = "align_corners"
        elif attribute(node, "half_pixel_centers", False):
            mode = "half_pixel"
        else:
            mode = "asymmetric"
        name = self.materialize(source, NHWC_TO_NCHW)
        height, width = (int(s) for s in size.const)
        sizes = self.shapes.get(output_key(node["input"][0]))
        if sizes is None:
            raise UnsupportedModel(f"node {node['name']}: the input's shape is not known")
        batch, _, _, channels = sizes
        out = self.temporary(node["name"])
        self.emit("Resize", [name, self.initializer("roi", np.zeros(0, np.float32)),
                             self.initializer("scales", np.zeros(0, np.float32)),
                             self.initializer("sizes", np.array([batch, channels, height, width], np.int64))],
                  [out], mode="linear", coordinate_transformation_mode=mode)
        return [Value(name=out, perm=NHWC_TO_NCHW)]

    # The graph

    def convert(self, shapes):
        self.shapes = shapes
        signature = self.model.get("signature", {})
        outputs = [o["name"] for o in signature.get("outputs", {}).values()]
        if not outputs:
            raise UnsupportedModel("the model names no outputs")
        for node in self.model["modelTopology"]["node"]:
            op, name = node["op"], node["name"]
            inputs = [self.value(s) for s in node.get("input", []) if not s.startswith("^")]
            if op == "Const":
                if name not in self.weights:
                    raise UnsupportedModel(f"constant {name} has no weights")
                results = [Value(const=self.weights[name])]
            elif op == "Placeholder":
                results = self.placeholder(node)
            elif op == "NoOp":
                continue
            elif inputs and all(v.const is not None for v in inputs):
                results = self.fold(node, inputs)
            elif op == "Identity":
                results = [inputs[0]]
            elif op == "Transpose":
                results = self.transpose(node, inputs)
            elif op in ("Pad", "PadV2"):
                results = self.pad(node, inputs)
            elif op == "Conv2D":
                results = self.conv2d(node, inputs)
            elif op == "MaxPool":
                results = self.max_pool(node, inputs)
            elif op in ("Add", "AddV2", "BiasAdd"):
                results = self.add(node, inputs)
            elif op == "LeakyRelu":
                results = self.unary(node, inputs, "LeakyRelu", alpha=attribute(node, "alpha", 0.2))
            elif op == "Relu":
                results = self.unary(node, inputs, "Relu")
            elif op == "Sigmoid":
                results = self.unary(node, inputs, "Sigmoid")
            elif op == "ConcatV2":
                results = self.concat(node, inputs)
            elif op == "SplitV":
                results = self.split(node, inputs)
            elif op == "Reshape":
                results = self.reshape(node, inputs)
            elif op == "ResizeBilinear":
                results = self.resize_bilinear(node, inputs)
            else:
                raise UnsupportedModel(f"node {name}: {op} is not supported")
            for index, result in enumerate(results):
                self.values[(name, index)] = result

        graph_outputs = []
        for reference in outputs:
            base = reference.split(":")[0]
            value = self.value(reference)
            final = self.renamed.get(base, base)
            self.emit("Identity", [self.materialize(value)], [final])
            shape = [int(d["size"]) for d in signature["outputs"][reference]["tensorShape"]["dim"]]
            graph_outputs.append(helper.make_tensor_value_info(final, TensorProto.FLOAT, shape))
        graph = helper.make_graph(self.nodes, "graph", self.inputs, graph_outputs, self.initializers)
        result = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="quilconvert")
        result.ir_version = 7
        onnx.checker.check_model(result)
        return result


def output_key(reference):
    """A node's first output is named by the node alone; the others as NODE:INDEX."""
    base, _, index = reference.lstrip("^").partition(":")
    return base if index in ("", "0") else f"{base}:{index}"


def infer_shapes(model, weights):
    """The static shape of every computed tensor, as TensorFlow would give it (NHWC where the
    original is), for the operators that need their input's shape (resizing); unknown where it
    cannot be worked out here."""
    shapes, constants = {}, {}
    for node in model["modelTopology"]["node"]:
        try:
            op, name = node["op"], node["name"]
            sources = [s for s in node.get("input", []) if not s.startswith("^")]
            if op == "Const":
                constants[name] = weights[name]
                shapes[name] = list(weights[name].shape)
                continue
            if op == "Placeholder":
                shapes[name] = [int(d.get("size", -1)) for d in node["attr"]["shape"]["shape"].get("dim", [])]
                continue
            if op == "SparseToDense":
                constants[name] = np.zeros([int(v) for v in constants[sources[1]]])
                shapes[name] = list(constants[name].shape)
                continue
            if all(s.split(":")[0] in constants for s in sources) and op in ("AddV2", "Add"):
                constants[name] = constants[sources[0]] + constants[sources[1]]
                shapes[name] = list(np.shape(constants[name]))
                continue
            first = shapes.get(output_key(sources[0])) if sources else None
            if op in ("Identity", "LeakyRelu", "Relu", "Sigmoid", "Add", "AddV2", "BiasAdd"):
                shapes[name] = first
            elif op == "Transpose":
                shapes[name] = [first[int(p)] for p in constants[sources[1]]]
            elif op in ("Pad", "PadV2"):
                padding = np.asarray(constants[sources[1]]).reshape(-1, 2)
                shapes[name] = [d + int(padding[i].sum()) for i, d in enumerate(first)]
            elif op in ("Conv2D", "MaxPool"):
                kernel = list(constants[sources[1]].shape[:2]) if op == "Conv2D" else attribute(node, "ksize")[1:3]
                channels = constants[sources[1]].shape[3] if op == "Conv2D" else first[3]
                strides = attribute(node, "strides")[1:3]
                if attribute(node, "padding") == "SAME":
                    spatial = [-(-first[1 + i] // strides[i]) for i in range(2)]
                else:
                    spatial = [(first[1 + i] - kernel[i]) // strides[i] + 1 for i in range(2)]
                shapes[name] = [first[0], *spatial, channels]
            elif op == "ConcatV2":
                parts = [shapes.get(output_key(s)) for s in sources[:-1]]
                axis = int(constants[sources[-1]]) % len(parts[0])
                shapes[name] = list(parts[0])
                shapes[name][axis] = sum(p[axis] for p in parts)
            elif op == "SplitV":
                sizes = [int(s) for s in constants[sources[1]]]
                axis = int(constants[sources[2]]) % len(first)
                for i, size in enumerate(sizes):
                    part = list(first)
                    part[axis] = size
                    shapes[f"{name}:{i}"] = part
                shapes[name] = shapes[f"{name}:0"]
            elif op == "Reshape":
                target = [int(s) for s in constants[sources[1]]]
                if -1 in target:
                    known = int(np.prod([t for t in target if t != -1]))
                    target[target.index(-1)] = int(np.prod(first)) // known
                shapes[name] = target
            elif op == "ResizeBilinear":
                size = [int(s) for s in constants[sources[1]]]
                shapes[name] = [first[0], *size, first[3]]
        except (TypeError, KeyError, IndexError, ValueError):
            # Left unknown: the conversion refuses the node that needs it, or its operator.
            continue
    return shapes


def convert(model_path, names):
    model = json.loads(model_path.read_text())
    if model.get("format") != "graph-model":
        raise UnsupportedModel("not a TensorFlow.js graph model")
    weights = read_weights(model_path.parent, model["weightsManifest"])
    converter = Converter(model, weights, names)
    return converter.convert(infer_shapes(model, weights))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model_json", type=pathlib.Path)
    parser.add_argument("output", type=pathlib.Path)
    parser.add_argument("--name", action="append", default=[], metavar="OLD=NEW",
                        help="rename an input or output of the graph")
    args = parser.parse_args()
    names = {}
    for entry in args.name:
        old, sep, new = entry.partition("=")
        if not sep or not old or not new:
            parser.error(f"--name {entry}: expected OLD=NEW")
        names[old] = new
    try:
        model = convert(args.model_json, names)
    except (UnsupportedModel, KeyError, ValueError, OSError) as error:
        print(f"{args.model_json}: {error}", file=sys.stderr)
        return 1
    # Written beside the target and renamed, so an interrupted run leaves no half model behind.
    partial = args.output.with_name(f".{args.output.name}.partial")
    args.output.parent.mkdir(parents=True, exist_ok=True)
    onnx.save(model, str(partial))
    partial.replace(args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
