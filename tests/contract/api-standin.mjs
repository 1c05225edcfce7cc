// A loopback stand-in for the Messages API that the Claude Code CLI talks to.
// It answers with scripted turns and records every request, so the contract
// tests run the real CLI without any network.
//
// usage: node api-standin.mjs <script.json> <record.jsonl> <port-file>
//
// The script is {"turns": [turn, ...]}. A turn is
//   {"text": "...", "tools": [{"name": "Bash", "input": {...}}], "stall": false}
// The turn answered is chosen by the number of assistant messages already in
// the conversation, so retries and side requests do not shift the script.
// Requests that carry no tools (titles, summaries) get a short plain text.
import http from 'node:http';
import fs from 'node:fs';

const [scriptPath, recordPath, portFile] = process.argv.slice(2);
const script = JSON.parse(fs.readFileSync(scriptPath, 'utf8'));
let toolSeq = 0;

function sse(res, event, data) {
  res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
}

function pickTurn(body) {
  const assistants = (body.messages || []).filter((m) => m.role === 'assistant').length;
  const turns = script.turns || [];
  return turns[Math.min(assistants, turns.length - 1)] || { text: 'done' };
}

function blocksOf(turn) {
  const blocks = [];
  if (turn.text) blocks.push({ type: 'text', text: turn.text });
  for (const t of turn.tools || []) {
    toolSeq += 1;
    blocks.push({ type: 'tool_use', id: `toolu_standin_${toolSeq}`, name: t.name, input: t.input });
  }
  return blocks;
}

function streamReply(res, model, blocks) {
  res.writeHead(200, {
    'content-type': 'text/event-stream',
    'cache-control': 'no-cache',
    'request-id': 'req_standin',
  });
  const stop = blocks.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn';
  sse(res, 'message_start', {
    type: 'message_start',
    message: {
      id: `msg_standin_${Date.now()}`, type: 'message', role: 'assistant', model,
      content: [], stop_reason: null, stop_sequence: null,
      usage: { input_tokens: 10, output_tokens: 1 },
    },
  });
  blocks.forEach((b, index) => {
    if (b.type === 'text') {
      sse(res, 'content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
      sse(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: b.text } });
    } else {
      sse(res, 'content_block_start', {
        type: 'content_block_start', index,
        content_block: { type: 'tool_use', id: b.id, name: b.name, input: {} },
      });
      sse(res, 'content_block_delta', {
        type: 'content_block_delta', index,
        delta: { type: 'input_json_delta', partial_json: JSON.stringify(b.input) },
      });
    }
    sse(res, 'content_block_stop', { type: 'content_block_stop', index });
  });
  sse(res, 'message_delta', {
    type: 'message_delta', delta: { stop_reason: stop, stop_sequence: null },
    usage: { output_tokens: 5 },
  });
  sse(res, 'message_stop', { type: 'message_stop' });
  res.end();
}

function plainReply(res, model, blocks) {
  const stop = blocks.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn';
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({
    id: `msg_standin_${Date.now()}`, type: 'message', role: 'assistant', model,
    content: blocks, stop_reason: stop, stop_sequence: null,
    usage: { input_tokens: 10, output_tokens: 5 },
  }));
}

const server = http.createServer((req, res) => {
  let raw = '';
  req.setEncoding('utf8');
  req.on('data', (c) => { raw += c; });
  req.on('end', () => {
    let body = {};
    try { body = JSON.parse(raw || '{}'); } catch { body = {}; }
    fs.appendFileSync(recordPath, JSON.stringify({ method: req.method, url: req.url, body }) + '\n');
    const path = req.url.split('?')[0];
    if (req.method !== 'POST' || !path.endsWith('/v1/messages')) {
      if (path.endsWith('/count_tokens')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end('{"input_tokens":10}');
        return;
      }
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"type":"error","error":{"type":"not_found_error","message":"not here"}}');
      return;
    }
    const model = body.model || 'claude-standin';
    const main = Array.isArray(body.tools) && body.tools.length > 0;
    const turn = main ? pickTurn(body) : { text: 'ok' };
    if (turn.stall) return;  // never answer: the caller's time limit must end it
    const blocks = blocksOf(turn);
    if (body.stream) streamReply(res, model, blocks);
    else plainReply(res, model, blocks);
  });
});

server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portFile, String(server.address().port));
});
