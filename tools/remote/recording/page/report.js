(function(){
const LANE=22,AXIS=20,KEYS=14,STRIP=12,MARK=7;
function clock(t){const ms=Math.round(t);const s=Math.floor(ms/1000);
 const p=n=>String(n).padStart(2,'0');
 return Math.floor(s/3600)+':'+p(Math.floor(s/60)%60)+':'+p(s%60);}
// "1:02:03.4", as the page's tables write run times.
function runTime(ms){const p=n=>String(n).padStart(2,'0');
 return Math.floor(ms/36e5)+':'+p(Math.floor(ms/6e4)%60)+':'+p(Math.floor(ms/1e3)%60)+'.'+Math.floor(ms%1e3/100);}
function hue(s){let h=0;for(let i=0;i<s.length;i++)h=(h*31+s.charCodeAt(i))>>>0;return h%360;}
// One recording's timeline and frame counts; its elements are named with `sfx` after them.
function render(sfx){
const $=id=>document.getElementById(id+sfx);
const D=JSON.parse($('data').textContent);
const plot=$('plot'),cv=$('canvas');
const ctx=cv.getContext('2d');const names=$('names');
const LANES=AXIS+KEYS+LANE*D.lanes.length;
let v0=0,v1=Math.max(D.end,1000);
const detail=$('detail');
function showDetail(rows){detail.style.display='block';detail.innerHTML='';
 rows.forEach(([k,v])=>{const p=document.createElement('div');
  const b=document.createElement('b');b.textContent=k+': ';p.appendChild(b);
  p.appendChild(document.createTextNode(v));detail.appendChild(p);});}
function showFailure(f){showDetail([['Failed at',f[1]+' (run time '+clock(f[0])+', pass '+f[2]+')'],
 ['Step',f[3]+': '+f[4]],['Seen',f[5]]]);}
// The failures in view, and whether their marks would cover so much of the width that they
// could not be told apart: then they are counted per pixel column in a strip by script line.
function inView(W,x){const seen=[],buckets=new Set();
 for(const f of D.fails){if(f[0]<v0||f[0]>v1)continue;seen.push(f);buckets.add(Math.floor(x(f[0])/MARK));}
 return {fails:seen,dense:buckets.size*MARK>W/4};}
let marks=[],stripNames=[],dense=false,strip=null;
function setStrip(on){if(on===dense)return;dense=on;stripNames.forEach(e=>e.remove());stripNames=[];
 if(on)D.failLines.forEach(w=>{const d=document.createElement('div');d.className='strip-name';
  d.dataset.where=w;d.textContent=w;d.title='failures of '+w+' per pixel column';
  names.appendChild(d);stripNames.push(d);});}
function drawAxis(W,x){const span=v1-v0,steps=[1e3,5e3,1e4,3e4,6e4,3e5,6e5,18e5,36e5,72e5,144e5,432e5,864e5,6048e5];
 const step=steps.find(s=>span/s<=12)||2592e6;ctx.fillStyle='#444';
 for(let t=Math.ceil(v0/step)*step;t<=v1;t+=step){const X=x(t);
  ctx.fillRect(X,0,1,AXIS-4);ctx.fillText(clock(t),X+3,AXIS/2);}}
function drawKeys(W,x){ctx.fillStyle='#1565c0';let lastPx=-1;
 for(let i=0;i<D.keys.length;i+=2){const X=Math.floor(x(D.keys[i]));
  if(X<0||X>W||X===lastPx)continue;lastPx=X;ctx.fillRect(X,AXIS,2,KEYS-2);}}
function drawLanes(W,x){D.lanes.forEach((lane,li)=>{const y=AXIS+KEYS+li*LANE,seg=lane.seg;let px=-1;
  let lo=0,hi=seg.length/2-1;while(lo<hi){const m=(lo+hi+1)>>1;if(seg[2*m]<=v0)lo=m;else hi=m-1;}
  for(let k=lo;k<seg.length/2;k++){const a=seg[2*k],b=k+1<seg.length/2?seg[2*k+2]:D.end;
   if(a>v1)break;const X0=Math.max(0,x(a)),X1=Math.min(W,x(b));
   if(X1<=px)continue;const text=lane.texts[seg[2*k+1]];
   ctx.fillStyle=text==='Unknown'?'#eee':'hsl('+hue(text)+',55%,78%)';
   ctx.fillRect(X0,y+1,Math.max(1,X1-X0),LANE-2);px=Math.floor(X1);
   if(X1-X0>ctx.measureText(text).width+6){ctx.fillStyle='#222';ctx.fillText(text,X0+3,y+LANE/2);}}});}
function drawStrip(W,x,fails){const rows=D.failLines.map(()=>new Uint32Array(W+1));let max=1,total=0;
 for(const f of fails){const c=Math.min(W,Math.max(0,Math.floor(x(f[0]))));const n=++rows[f[6]][c];
  if(n>max)max=n;total++;}
 rows.forEach((cols,r)=>{const y=LANES+r*STRIP;ctx.fillStyle='#f6f6f6';ctx.fillRect(0,y+1,W,STRIP-2);
  for(let c=0;c<=W;c++)if(cols[c]){ctx.fillStyle='rgba(208,0,32,'+(0.25+0.75*cols[c]/max)+')';
   ctx.fillRect(c,y+1,1,STRIP-2);}});
 strip={rows:rows,fails:fails,x:x};plot.dataset.stripMax=String(max);plot.dataset.stripCounted=String(total);}
// Each outage a grey band across every lane, from its loss to its return (or the end).
let bands=[];
function drawOutages(x,W){bands.forEach(b=>b.remove());bands=[];
 for(const o of D.outages||[]){const a=x(o[0]),b=x(o[0]+o[1]);if(b<0||a>W)continue;
  const el=document.createElement('div');el.className='outage-band';el.style.top=AXIS+'px';
  el.style.height=(LANES-AXIS)+'px';el.style.left=Math.max(0,a)+'px';
  el.style.width=Math.max(2,Math.min(W,b)-Math.max(0,a))+'px';
  el.dataset.from=o[0];el.dataset.length=o[1];
  el.title='port lost at '+runTime(o[0])+(o[2]?' for ':', not back for the last ')+runTime(o[1])+': '+o[3];
  plot.appendChild(el);bands.push(el);}}
function drawMarks(x,fails,H){for(const f of fails){const el=document.createElement('div');
  el.className='fail-mark';el.style.height=H+'px';el.style.left=x(f[0])+'px';el.dataset.t=f[0];
  el.dataset.where=f[3];el.title=f[3]+' '+f[5];
  el.addEventListener('click',e=>{e.stopPropagation();showFailure(f);});plot.appendChild(el);marks.push(el);}}
function draw(){
 const W=plot.clientWidth;const x=t=>(t-v0)/(v1-v0)*W;const view=inView(W,x);setStrip(view.dense);
 const H=LANES+(dense?STRIP*D.failLines.length:0);
 cv.width=W;cv.height=H;cv.style.height=H+'px';
 ctx.clearRect(0,0,W,H);ctx.font='11px sans-serif';ctx.textBaseline='middle';
 drawAxis(W,x);drawKeys(W,x);drawLanes(W,x);drawOutages(x,W);
 marks.forEach(m=>m.remove());marks=[];strip=null;plot.dataset.failures=dense?'strip':'marks';
 if(dense)drawStrip(W,x,view.fails);else drawMarks(x,view.fails,H);
}
D.lanes.forEach(l=>{const d=document.createElement('div');d.textContent=l.name;names.appendChild(d);});
$('names-top').style.height=(AXIS+KEYS)+'px';
plot.addEventListener('click',e=>{if(!strip)return;const r=plot.getBoundingClientRect();
 const row=Math.floor((e.clientY-r.top-LANES)/STRIP),c=Math.floor(e.clientX-r.left);
 if(row<0||row>=strip.rows.length)return;
 const near=strip.fails.filter(f=>f[6]===row&&Math.abs(strip.x(f[0])-c)<=2);if(!near.length)return;
 const texts=new Set(near.map(f=>f[5]));
 showDetail([['Failures',near.length+' of '+D.failLines[row]+' from '+near[0][1]+' to '+near[near.length-1][1]],
  ['Step',near[0][3]+': '+near[0][4]],['Seen',Array.from(texts).slice(0,5).join(' | ')+(texts.size>5?' …':'')],
  ['Closer','zoom in with the wheel to see each failure']]);});
plot.addEventListener('wheel',e=>{e.preventDefault();const r=plot.getBoundingClientRect();
 const f=(e.clientX-r.left)/r.width,t=v0+f*(v1-v0),k=e.deltaY>0?1.25:0.8;
 const s=Math.min(Math.max((v1-v0)*k,2000),Math.max(D.end,1000));v0=Math.max(0,t-f*s);v1=v0+s;
 draw();},{passive:false});
let drag=null;plot.addEventListener('mousedown',e=>{drag={x:e.clientX,v0:v0,v1:v1};});
window.addEventListener('mouseup',()=>{drag=null;});
window.addEventListener('mousemove',e=>{if(!drag)return;const d=(e.clientX-drag.x)/plot.clientWidth*(drag.v1-drag.v0);
 v0=Math.max(0,drag.v0-d);v1=v0+(drag.v1-drag.v0);draw();});
plot.addEventListener('dblclick',()=>{v0=0;v1=Math.max(D.end,1000);draw();});
window.addEventListener('resize',draw);draw();
const fc=$('fpm'),fx=fc.getContext('2d');const FW=fc.parentNode.clientWidth;
fc.width=FW;fc.height=80;let max=1;for(let i=1;i<D.fpm.length;i+=2)max=Math.max(max,D.fpm[i]);
fx.fillStyle='#2e7d32';const minutes=Math.max(1,Math.floor(D.end/6e4)+1),bw=FW/minutes;
for(let i=0;i<D.fpm.length;i+=2){const h=D.fpm[i+1]/max*76;fx.fillRect(D.fpm[i]*bw,80-h,Math.max(1,bw-1),h);}
$('fpm-max').textContent=max;
return failureRows(D,$('failures'));
}
// The rows of every failure under its group's head, a slice at a time, so the page stays
// responsive while thousands are added.
function failureRows(D,table){const groups=table.querySelectorAll('tbody.failure-group');let i=0;
 return function slice(){const end=Math.min(D.fails.length,i+500);
  for(;i<end;i++){const f=D.fails[i],tr=document.createElement('tr');tr.className='failure';
   tr.dataset.t=f[0];[f[1],runTime(f[0]),f[2],f[3],f[4],f[5]].forEach((v,k)=>{
    const td=document.createElement('td');if(k===2)td.className='n';td.textContent=v;tr.appendChild(td);});
   groups[f[6]].appendChild(tr);}
  return i<D.fails.length;};}
const slices=[];
document.querySelectorAll('script.run-data').forEach(s=>slices.push(render(s.dataset.suffix||'')));
// How long the page took from navigation to its first drawing, for the benchmark.
document.body.dataset.drawnMs=String(Math.round(performance.now()));
(function more(){const left=slices.filter(s=>s());if(left.length){slices.splice(0,slices.length,...left);
 setTimeout(more,0);return;}
 document.body.dataset.listedMs=String(Math.round(performance.now()));document.body.dataset.ready='yes';})();
})();
