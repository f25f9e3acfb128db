"use strict";
// OPC UA test server for the client tests and the benchmark.
//   node server.js --port N [--host ADDRESS] [--sv-period SECONDS] [--speed FACTOR]
//                  [--token-lifetime MS] [--pki DIR] [--channel-timeout MS]
//                  [--max-nodes-per-read N] [--drop-at-first-read] [--max-sessions N]
//                  [--max-session-timeout MS] [--far VALUE]
//                  [--user-name-encrypted-only]
// --channel-timeout: a channel from which nothing came for this long is closed (2000 at least).
// --max-nodes-per-read: a Read of more nodes is refused with BadTooManyOperations.
// --drop-at-first-read: every channel is dropped when its first Read comes (the session stays
//   open on the server), as a server that accepts a session but fails at reading does.
// --max-sessions: more sessions at once are refused with BadTooManySessions.
// --max-session-timeout: a session gets this timeout at most (a session silent for longer is
//   closed), as servers that cut the timeout a client asks for do.
// --far: Loop1's PV, SV and MV take ±VALUE in turns with the setpoint's steps (PV and MV of
//   the other sign than SV), the loop's own values in between.
// --user-name-encrypted-only: the user name is offered only with an encrypting policy, as
//   node-opcua does by default (no login in clear; an encrypted Basic256Sha256 endpoint as well).
// SIGUSR2: the channel of the next Read is dropped (the session stays open on the server), as a
//   server that closes a client's channel does.
// Prints "SESSION TIMEOUT <ms>" with the timeout each CreateSession asks for.
// Prints "SESSIONS <n>" whenever the number of open sessions changes (checked every 50 ms).
// Listens on ADDRESS:N, 127.0.0.1 unless given (SecurityPolicy None only), prints "READY <port>" once it serves,
// and stops when its standard input closes (the parent test ended) or on SIGTERM.
const fs = require("fs");
const os = require("os");
const path = require("path");
const { OPCUAServer, OPCUAServerEndPoint } = require("node-opcua-server");
const { OPCUACertificateManager } = require("node-opcua-certificate-manager");
const { Variant, DataType, VariantArrayType } = require("node-opcua-variant");
const { MessageSecurityMode, SecurityPolicy } = require("node-opcua-secure-channel");
// The status codes come with node-opcua-server: take them from where it finds them.
const fromServer = (name) => require(require.resolve(name, { paths: [require.resolve("node-opcua-server")] }));
const { StatusCodes, getStatusCodeFromCode } = fromServer("node-opcua-status-code");
const { DataValue } = fromServer("node-opcua-data-value");

function arg(name, def) {
    const i = process.argv.indexOf("--" + name);
    return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : def;
}

const port = Number(arg("port", "4840"));
const host = arg("host", "127.0.0.1");   // loopback only: the test user's password is no secret
const svPeriod = Number(arg("sv-period", "60"));   // simulated seconds between SV steps
const speed = Number(arg("speed", "1"));           // simulated seconds per real second
const tokenLifetime = Number(arg("token-lifetime", "600000"));   // longest secure channel token, ms (2500 at least)
const channelTimeout = Number(arg("channel-timeout", "0"));   // 0: node-opcua's own (3 min)
const maxNodesPerRead = Number(arg("max-nodes-per-read", "0"));
const dropAtFirstRead = process.argv.includes("--drop-at-first-read");
const maxSessions = Number(arg("max-sessions", "0"));
const maxSessionTimeout = Number(arg("max-session-timeout", "0"));
const far = Number(arg("far", "0"));
const ownPki = arg("pki", "") === "";
const pkiDir = ownPki ? path.join(os.tmpdir(), "movrix-opcua-test-pki-" + process.pid) : arg("pki", "");

const USER = "operator";
const PASSWORD = "s3cret-Pa55";

// node-opcua offers a user-name token on a None endpoint only with allowUnsecurePassword,
// which OPCUAServer does not pass through.
const addStandard = OPCUAServerEndPoint.prototype.addStandardEndpointDescriptions;
const userNameEncryptedOnly = process.argv.includes("--user-name-encrypted-only");
OPCUAServerEndPoint.prototype.addStandardEndpointDescriptions = function (options) {
    if (!userNameEncryptedOnly) options = Object.assign({}, options, { allowUnsecurePassword: true });
    return addStandard.call(this, options);
};

// The control loop: plant k/(Ts+1) with k = 2, T = 30 s under a PI controller.
const loop = { sv: 40, pv: 0, mv: 0, kp: 0.8, ki: 0.05, kd: 0, mod: 1, integral: 0, t: 0 };
const PLANT_K = 2, PLANT_T = 30;

function simulate(dtTotal) {
    const step = 0.05;
    while (dtTotal > 1e-12) {
        const dt = Math.min(step, dtTotal);
        dtTotal -= dt;
        loop.t += dt;
        loop.sv = Math.floor(loop.t / svPeriod) % 2 === 0 ? 40 : 60;
        const e = loop.sv - loop.pv;
        loop.integral += e * dt;
        loop.mv = Math.max(0, Math.min(100, loop.kp * e + loop.ki * loop.integral));
        loop.pv += (PLANT_K * loop.mv - loop.pv) * dt / PLANT_T;
    }
}

function addVar(ns, parent, nodeId, name, dataType, value, arrayType) {
    return ns.addVariable({
        componentOf: undefined,
        organizedBy: parent,
        nodeId,
        browseName: name,
        dataType,
        minimumSamplingInterval: 100,
        valueRank: arrayType ? 1 : -1,
        value: { get: () => new Variant({ dataType, arrayType: arrayType || VariantArrayType.Scalar, value: value() }) },
    });
}

function construct(server) {
    const as = server.engine.addressSpace;
    const ns = as.getOwnNamespace();
    const objects = as.rootFolder.objects;
    const K = (v) => () => v;

    const loopFolder = ns.addFolder(objects, { nodeId: "s=Loop1", browseName: "Loop1" });
    // Far values every other step: +far and -far by turns, ordinary ones between.
    const farOf = (sign, value) => {
        if (!far) return value;
        const step = Math.floor(loop.t / svPeriod);
        return step % 2 === 0 ? value : (step % 4 === 1 ? sign : -sign) * far;
    };
    addVar(ns, loopFolder, "s=Loop1.PV", "PV", DataType.Double, () => farOf(-1, loop.pv));
    addVar(ns, loopFolder, "s=Loop1.SV", "SV", DataType.Double, () => farOf(1, loop.sv));
    addVar(ns, loopFolder, "s=Loop1.MV", "MV", DataType.Double, () => farOf(-1, loop.mv));
    addVar(ns, loopFolder, "s=Loop1.KP", "KP", DataType.Double, () => loop.kp);
    addVar(ns, loopFolder, "s=Loop1.KI", "KI", DataType.Double, () => loop.ki);
    addVar(ns, loopFolder, "s=Loop1.KD", "KD", DataType.Double, () => loop.kd);
    addVar(ns, loopFolder, "s=Loop1.Mod", "Mod", DataType.Int32, () => loop.mod);

    // One variable of every numeric scalar type with a known value, and some that are no numbers.
    const types = ns.addFolder(objects, { nodeId: "s=Types", browseName: "Types" });
    addVar(ns, types, "s=Types.Boolean", "Boolean", DataType.Boolean, K(true));
    addVar(ns, types, "s=Types.BooleanFalse", "BooleanFalse", DataType.Boolean, K(false));
    addVar(ns, types, "s=Types.SByte", "SByte", DataType.SByte, K(-100));
    addVar(ns, types, "s=Types.Byte", "Byte", DataType.Byte, K(200));
    addVar(ns, types, "s=Types.Int16", "Int16", DataType.Int16, K(-30000));
    addVar(ns, types, "s=Types.UInt16", "UInt16", DataType.UInt16, K(60000));
    addVar(ns, types, "s=Types.Int32", "Int32", DataType.Int32, K(-2000000000));
    addVar(ns, types, "s=Types.UInt32", "UInt32", DataType.UInt32, K(4000000000));
    addVar(ns, types, "s=Types.Int64", "Int64", DataType.Int64, K([0xFFFFFEE0, 0x8E04FB35]));   // -1234567890123 as [high, low]
    addVar(ns, types, "s=Types.UInt64", "UInt64", DataType.UInt64, K([0xFFFFFFFF, 0xFFFFFFFF]));
    addVar(ns, types, "s=Types.Float", "Float", DataType.Float, K(1.25));
    addVar(ns, types, "s=Types.Double", "Double", DataType.Double, K(-3.5e-7));
    addVar(ns, types, "s=Types.DoubleArray", "DoubleArray", DataType.Double, K(new Float64Array([7.5, 8.5, 9.5])), VariantArrayType.Array);
    addVar(ns, types, "s=Types.EmptyArray", "EmptyArray", DataType.Double, K(new Float64Array([])), VariantArrayType.Array);
    addVar(ns, types, "s=Types.String", "String", DataType.String, K("Текст"));
    addVar(ns, types, "s=Types.DateTime", "DateTime", DataType.DateTime, K(new Date(Date.UTC(2024, 0, 2, 3, 4, 5))));

    // Nodes whose device is offline or slow: the server answers at once with a bad status of the node.
    const faults = ns.addFolder(objects, { nodeId: "s=Faults", browseName: "Faults" });
    for (const [name, status] of [["Offline", StatusCodes.BadCommunicationError], ["Slow", StatusCodes.BadTimeout],
                                  ["NotConnected", StatusCodes.BadNotConnected]])
        ns.addVariable({
            organizedBy: faults, nodeId: "s=Faults." + name, browseName: name, dataType: DataType.Double,
            minimumSamplingInterval: 100, value: { get: () => status },
        });

    // A device that comes online: its first 30 reads fail with BadCommunicationError, later ones read 5.5.
    let recoveringReads = 0;
    ns.addVariable({
        organizedBy: faults, nodeId: "s=Faults.Recovering", browseName: "Recovering", dataType: DataType.Double,
        minimumSamplingInterval: 100,
        value: {
            get: () => (++recoveringReads <= 30 ? StatusCodes.BadCommunicationError
                                                : new Variant({ dataType: DataType.Double, value: 5.5 })),
        },
    });

    // A device on a flaky field bus: its reads fail with BadCommunicationError in every other 300 ms, the rest read 6.5.
    ns.addVariable({
        organizedBy: faults, nodeId: "s=Faults.Flapping", browseName: "Flapping", dataType: DataType.Double,
        minimumSamplingInterval: 100,
        value: {
            get: () => (Math.floor(Date.now() / 300) % 2 === 1 ? StatusCodes.BadCommunicationError
                                                              : new Variant({ dataType: DataType.Double, value: 6.5 })),
        },
    });

    // Values whose status has Good severity with a subcode or info bits, and an uncertain one.
    const statuses = ns.addFolder(objects, { nodeId: "s=Status", browseName: "Status" });
    for (const [name, code, value] of [["LocalOverride", 0x00960000, 11.5], ["GoodOverflowLimit", 0x00000680, 12.5],
                                       ["Uncertain", 0x40900000, 13.5]])
        ns.addVariable({
            organizedBy: statuses, nodeId: "s=Status." + name, browseName: name, dataType: DataType.Double,
            minimumSamplingInterval: 100,
            value: {
                timestamped_get: () => new DataValue({
                    value: new Variant({ dataType: DataType.Double, value }),
                    statusCode: getStatusCodeFromCode(code),
                    sourceTimestamp: new Date(),
                }),
            },
        });

    // Numeric and GUID node ids.
    const ids = ns.addFolder(objects, { nodeId: "i=5000", browseName: "Ids" });
    addVar(ns, ids, "i=5001", "Numeric", DataType.Double, K(42.5));
    addVar(ns, ids, "g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", "Guid", DataType.Double, K(7));

    // A value some clients cannot decode: a scalar Variant holding a Variant (open62541 1.3
    // refuses the whole Read answer), as node-opcua serves Scalar_Simulation_BaseDataType.
    const odd = ns.addFolder(objects, { nodeId: "s=Odd", browseName: "Odd" });
    ns.addVariable({
        organizedBy: odd, nodeId: "s=Odd.VariantInVariant", browseName: "VariantInVariant",
        dataType: DataType.Variant, minimumSamplingInterval: 100,
        value: { get: () => new Variant({ dataType: DataType.Variant,
                                          value: new Variant({ dataType: DataType.Double, value: 5.5 }) }) },
    });

    // A folder chain deeper than a client's browse limit: Deep is at depth 1 below Objects.
    let parent = ns.addFolder(objects, { nodeId: "s=Deep.L1", browseName: "Deep" });
    for (let d = 1; d <= 9; d++) {
        addVar(ns, parent, "s=Deep.V" + d, "V" + d, DataType.Double, K(d));
        if (d < 9) parent = ns.addFolder(parent, { nodeId: "s=Deep.L" + (d + 1), browseName: "L" + (d + 1) });
    }

    // Densely cross-linked folders: every one organizes every other one.
    const mesh = ns.addFolder(objects, { nodeId: "s=Mesh", browseName: "Mesh" });
    const cells = [];
    for (let i = 0; i < 8; i++) {
        const f = ns.addFolder(mesh, { nodeId: "s=Mesh.F" + i, browseName: "F" + i });
        addVar(ns, f, "s=Mesh.F" + i + ".V", "V", DataType.Double, K(i));
        cells.push(f);
    }
    for (const a of cells)
        for (const b of cells)
            if (a !== b) a.addReference({ referenceType: "Organizes", nodeId: b.nodeId });

    // A cycle: Cycle.N organizes Cycle.A, then Cycle.V1; Cycle.A organizes Cycle.N back, then Cycle.B over Cycle.V3.
    const cycleN = ns.addFolder(objects, { nodeId: "s=Cycle.N", browseName: "Cycle" });
    const cycleA = ns.addFolder(cycleN, { nodeId: "s=Cycle.A", browseName: "A" });
    addVar(ns, cycleN, "s=Cycle.V1", "V1", DataType.Double, K(1));
    cycleA.addReference({ referenceType: "Organizes", nodeId: cycleN.nodeId });
    const cycleB = ns.addFolder(cycleA, { nodeId: "s=Cycle.B", browseName: "B" });
    addVar(ns, cycleB, "s=Cycle.V3", "V3", DataType.Double, K(3));

    // A large flat folder (its browse answer spans several message chunks) and the benchmark's nodes.
    const bench = ns.addFolder(objects, { nodeId: "s=Bench", browseName: "Bench" });
    for (let i = 0; i < 300; i++) {
        const id = String(i).padStart(3, "0");
        addVar(ns, bench, "s=Bench.D" + id, "D" + id, DataType.Double, K(i * 0.5));
    }
}

let dropNextRead = false;
process.on("SIGUSR2", () => { dropNextRead = true; });
{
    const onRead = OPCUAServer.prototype._on_ReadRequest;
    OPCUAServer.prototype._on_ReadRequest = function (message, channel) {
        if (dropNextRead || (dropAtFirstRead && !channel.movrixRead)) {
            dropNextRead = false;
            channel.movrixRead = true;
            process.stdout.write("DROPPED CHANNEL AT READ\n");
            channel.abruptlyInterrupt();
            return;
        }
        return onRead.call(this, message, channel);
    };
}

async function main() {
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: path.join(pkiDir, "server"),
        automaticallyAcceptUnknownCertificate: true,
    });
    const userCertificateManager = new OPCUACertificateManager({
        rootFolder: path.join(pkiDir, "user"),
        automaticallyAcceptUnknownCertificate: true,
    });
    const server = new OPCUAServer({
        port,
        host,
        hostname: host,
        // The user name encrypted: node-opcua offers it on the None endpoint only with a policy
        // the server also serves, as its defaults do.
        securityModes: userNameEncryptedOnly ? [MessageSecurityMode.None, MessageSecurityMode.SignAndEncrypt]
                                             : [MessageSecurityMode.None],
        securityPolicies: userNameEncryptedOnly ? [SecurityPolicy.None, SecurityPolicy.Basic256Sha256]
                                                : [SecurityPolicy.None],
        allowAnonymous: true,
        defaultSecureTokenLifetime: tokenLifetime,
        serverCertificateManager,
        userCertificateManager,
        userManager: { isValidUser: (user, password) => user === USER && password === PASSWORD },
        buildInfo: { productName: "MovrixTestServer" },
        ...(channelTimeout > 0 ? { timeout: channelTimeout } : {}),
        ...(maxNodesPerRead > 0 || maxSessions > 0 ? { serverCapabilities: {
            ...(maxNodesPerRead > 0 ? { operationLimits: { maxNodesPerRead } } : {}),
            ...(maxSessions > 0 ? { maxSessions } : {}),
        } } : {}),
    });
    await server.initialize();
    construct(server);
    // Every request passes here before its handler, which gets the same request object.
    server.on("request", (request) => {
        if (request.schema.name !== "CreateSessionRequest") return;
        process.stdout.write("SESSION TIMEOUT " + request.requestedSessionTimeout + "\n");
        if (maxSessionTimeout > 0)
            request.requestedSessionTimeout = Math.min(request.requestedSessionTimeout || maxSessionTimeout, maxSessionTimeout);
    });
    await server.start();

    let last = Date.now();
    let sessions = -1;
    const timer = setInterval(() => {
        const now = Date.now();
        simulate(((now - last) / 1000) * speed);
        last = now;
        const count = server.currentSessionCount;
        if (count !== sessions) {
            sessions = count;
            process.stdout.write("SESSIONS " + count + "\n");
        }
    }, 50);

    let stopping = false;
    const stop = async () => {
        if (stopping) return;
        stopping = true;
        clearInterval(timer);
        const kill = setTimeout(() => process.exit(0), 3000);
        try { await server.shutdown(0); } catch (e) { /* exiting anyway */ }
        clearTimeout(kill);
        if (ownPki) fs.rmSync(pkiDir, { recursive: true, force: true });
        process.exit(0);
    };
    process.stdin.on("end", stop);
    process.stdin.on("close", stop);
    process.stdin.on("error", stop);
    process.stdin.resume();
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);

    process.stdout.write("READY " + server.endpoints[0].port + "\n");
}

main().catch((err) => {
    process.stderr.write("test server failed: " + (err && err.stack ? err.stack : err) + "\n");
    process.exit(1);
});
